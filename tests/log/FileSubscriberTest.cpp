// FileSubscriber: appending, rotation, flush policies, and faults that come
// and go (a removed folder, a full disk, a read-only file).
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "Korvane/Subscribers.h"
#include "Korvane/runtime/Exception.h"
#include "SubscriberTestSupport.h"
#include "TraceCapture.h"

namespace Korvane {
namespace {

using testing::Lines;
using testing::PlainWriter;
using testing::ReadFile;
using testing::TempFolder;
using testing::TraceCapture;
namespace fs = std::filesystem;

class FileSubscriberTest : public ::testing::Test {
 protected:
  std::shared_ptr<FileSubscriber> Make(FileSubscriberOptions options = {}) {
    auto sub = std::make_shared<FileSubscriber>(path_, options);
    log_->add__event_log(sub->Handler());
    return sub;
  }
  // Unsubscribes and lets go of `sub`, which is destroyed here: the last
  // reference is the test's, not the writer's.
  void Drop(std::shared_ptr<FileSubscriber>& sub) {
    log_->remove__event_log(sub->Handler());
    sub.reset();
  }
  // Writes "record NN" for first..last-1.
  void WriteRecords(int first, int last) {
    for (int i = first; i < last; ++i) {
      const std::string text = (i < 10 ? "record 0" : "record ") + std::to_string(i);
      EXPECT_EQ(log_->write(1u, text.c_str()), static_cast<int>(text.size()));
    }
  }

  TempFolder folder_;
  fs::path path_ = folder_ / "client.log";
  std::shared_ptr<cLog> log_ = PlainWriter();
};

TEST_F(FileSubscriberTest, MissingFolderIsAnErrorAtConstruction) {
  const fs::path missing = folder_ / "no-such-folder" / "client.log";
  try {
    FileSubscriber sub(missing);
    FAIL() << "no error";
  } catch (const ArgumentException& e) {
    EXPECT_NE(e.Message().ToUtf8().find("no-such-folder"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(missing.parent_path()));
}

TEST_F(FileSubscriberTest, AppendsToTheFileWithMode0640) {
  const mode_t old_mask = ::umask(022);
  {
    auto sub = Make();
    WriteRecords(0, 2);
    EXPECT_EQ(ReadFile(path_), "record 00\nrecord 01\n");  // each record, at once
    Drop(sub);
  }
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  {
    auto sub = Make();
    WriteRecords(2, 3);
    Drop(sub);
  }
  EXPECT_EQ(ReadFile(path_), "record 00\nrecord 01\nrecord 02\n");  // appended
  ::umask(old_mask);
}

// Records are 10 bytes ("record NN\n").
TEST_F(FileSubscriberTest, RotatesBySizeAtRecordBoundaries) {
  struct Case {
    const char* what;
    std::uint64_t max_size;
    unsigned max_files;
    int records;
    std::vector<std::string> files;  // path, path.1, path.2, ...
  };
  const Case cases[] = {
      {"three per file, two kept",
       35,
       2,
       10,
       {"record 09\n", "record 06\nrecord 07\nrecord 08\n", "record 03\nrecord 04\nrecord 05\n"}},
      {"exactly full",
       30,
       3,
       6,
       {"record 03\nrecord 04\nrecord 05\n", "record 00\nrecord 01\nrecord 02\n"}},
      {"none kept", 20, 0, 5, {"record 04\n"}},
      {"records larger than a file: one each",
       4,
       2,
       3,
       {"record 02\n", "record 01\n", "record 00\n"}},
      {"no rotation", 0, 2, 4, {"record 00\nrecord 01\nrecord 02\nrecord 03\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_.path());
    fs::create_directory(folder_.path());
    {
      FileSubscriberOptions options;
      options.max_size = c.max_size;
      options.max_files = c.max_files;
      options.flush = FlushPolicy::kExplicit;  // rotation must not depend on the policy
      auto sub = Make(options);
      WriteRecords(0, c.records);
      Drop(sub);
    }
    std::vector<std::string> files;
    files.push_back(ReadFile(path_));
    for (unsigned n = 1; fs::exists(path_.string() + "." + std::to_string(n)); ++n) {
      files.push_back(ReadFile(path_.string() + "." + std::to_string(n)));
    }
    EXPECT_EQ(files, c.files);
  }
}

TEST_F(FileSubscriberTest, FlushPolicyDecidesWhenRecordsReachTheFile) {
  struct Case {
    const char* what;
    FlushPolicy policy;
    std::chrono::milliseconds interval;
    bool visible_at_once;
  };
  const Case cases[] = {
      {"each record", FlushPolicy::kEachRecord, std::chrono::hours(1), true},
      {"interval passed", FlushPolicy::kInterval, std::chrono::milliseconds(0), true},
      {"interval not passed", FlushPolicy::kInterval, std::chrono::hours(1), false},
      {"explicit", FlushPolicy::kExplicit, std::chrono::milliseconds(0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path_);
    FileSubscriberOptions options;
    options.flush = c.policy;
    options.interval = c.interval;
    auto sub = Make(options);
    WriteRecords(0, 2);
    EXPECT_EQ(ReadFile(path_), c.visible_at_once ? "record 00\nrecord 01\n" : "");
    sub->Flush();
    EXPECT_EQ(ReadFile(path_), "record 00\nrecord 01\n");
    WriteRecords(2, 3);
    Drop(sub);  // destruction writes what waits
    EXPECT_EQ(ReadFile(path_), "record 00\nrecord 01\nrecord 02\n");
  }
}

TEST_F(FileSubscriberTest, CodeColumn) {
  FileSubscriberOptions options;
  options.code_column = true;
  auto sub = Make(options);
  log_->write(1u, -12, "refused");
  EXPECT_EQ(ReadFile(path_), "-12\trefused\n");
}

// What each fault test checks: one trace line, counted, the writes return
// normally, and writing resumes, every record whole, once the fault is gone.
void ExpectOneTraceLine(const TraceCapture& trace, const char* about) {
  const std::vector<std::string> lines = trace.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(about), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("client.log"), std::string::npos) << lines[0];
}

TEST_F(FileSubscriberTest, FolderThatGoesAwayAndComesBack) {
  TraceCapture trace;
  auto sub = Make();
  WriteRecords(0, 1);
  fs::remove_all(folder_.path());
  WriteRecords(1, 4);
  ExpectOneTraceLine(trace, "cannot open");
  EXPECT_GE(sub->get_failures(), 3u);
  fs::create_directory(folder_.path());
  WriteRecords(4, 5);
  EXPECT_EQ(ReadFile(path_), "record 01\nrecord 02\nrecord 03\nrecord 04\n");
  EXPECT_EQ(trace.Lines().size(), 1u);
  EXPECT_EQ(sub->get_dropped(), 0u);
}

TEST_F(FileSubscriberTest, FullDiskAndItsEnd) {
  TraceCapture trace;
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);

  auto sub = Make();
  WriteRecords(0, 2);
  rlimit small = old_limit;
  small.rlim_cur = 25;  // room for two and a half records
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  WriteRecords(2, 6);
  const std::uint64_t failures = sub->get_failures();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  ::sigaction(SIGXFSZ, &old_action, nullptr);

  ExpectOneTraceLine(trace, "cannot write");
  EXPECT_GE(failures, 4u);
  WriteRecords(6, 7);
  // The record cut at the limit was completed, not torn.
  EXPECT_EQ(ReadFile(path_),
            "record 00\nrecord 01\nrecord 02\nrecord 03\nrecord 04\nrecord 05\nrecord 06\n");
  EXPECT_EQ(trace.Lines().size(), 1u);
}

// A rotation that keeps failing (the name of the first rotated file is
// taken by a folder) is reported once, although the writes between the
// attempts succeed; the file stays current and loses nothing.
TEST_F(FileSubscriberTest, RotationThatKeepsFailingIsReportedOnce) {
  TraceCapture trace;
  const fs::path blocker = fs::path(path_.string() + ".1");
  fs::create_directory(blocker);
  std::ofstream(blocker / "keep") << "x";
  FileSubscriberOptions options;
  options.max_size = 25;  // two records a file
  options.max_files = 1;
  auto sub = Make(options);
  WriteRecords(0, 6);
  ExpectOneTraceLine(trace, "cannot rotate");
  EXPECT_GE(sub->get_failures(), 3u);
  EXPECT_EQ(Lines(ReadFile(path_)).size(), 6u);
  fs::remove_all(blocker);
  WriteRecords(6, 7);
  EXPECT_EQ(Lines(ReadFile(blocker)).size(), 6u);
  EXPECT_EQ(ReadFile(path_), "record 06\n");
  EXPECT_EQ(trace.Lines().size(), 1u);
}

// A record whose line cannot be had for lack of memory is dropped whole and
// counted: nothing raises into the writer (the subscribers after it are
// still called) and no part of the line is left to join the next one.
TEST_F(FileSubscriberTest, RecordWithoutMemoryForItsLineIsDroppedWhole) {
  TraceCapture trace;
  FileSubscriberOptions options;
  // kEachRecord starts with an empty buffer (the buffering policies reserve
  // room): "0\t" fits in it before it grows.
  options.code_column = true;
  auto sub = std::make_shared<FileSubscriber>(path_, options);
  std::optional<testing::FailAllocations> failing;
  int armed = 0;
  int after_reached = 0;
  using Record = std::shared_ptr<eventArgsLog>;
  // Allocations fail from just before the file subscriber's call, in the
  // first write only, to just after it.
  log_->add__event_log(eventHandlerLog([&](const std::shared_ptr<Object>&, const Record&) {
    if (armed++ == 0) failing.emplace();
  }));
  log_->add__event_log(sub->Handler());
  log_->add__event_log(eventHandlerLog([&](const std::shared_ptr<Object>&, const Record&) {
    failing.reset();
    ++after_reached;
  }));
  WriteRecords(0, 1);
  failing.reset();
  EXPECT_EQ(after_reached, 1);
  EXPECT_EQ(sub->get_dropped(), 1u);
  WriteRecords(1, 2);
  sub->Flush();
  EXPECT_EQ(ReadFile(path_), "0\trecord 01\n");
  EXPECT_TRUE(trace.Lines().empty());
}

// Root writes to any file; the test drops that power on its own thread
// (capabilities are per thread) while the file is read-only.
class WithoutDacOverride {
 public:
  WithoutDacOverride() {
    if (::geteuid() != 0) return;
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~WithoutDacOverride() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }
  WithoutDacOverride(const WithoutDacOverride&) = delete;
  WithoutDacOverride& operator=(const WithoutDacOverride&) = delete;
  [[nodiscard]] bool ok() const { return ::geteuid() != 0 || active_; }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

TEST_F(FileSubscriberTest, ReadOnlyFileAndItsEnd) {
  TraceCapture trace;
  { std::ofstream(path_) << "record 00\n"; }
  fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read);
  std::shared_ptr<FileSubscriber> sub;
  {
    WithoutDacOverride unprivileged;
    ASSERT_TRUE(unprivileged.ok());
    sub = Make();  // no error: the failure is reported and retried
    WriteRecords(1, 3);
  }
  ExpectOneTraceLine(trace, "cannot open");
  EXPECT_EQ(sub->get_failures(), 3u);  // the open at construction and at each record
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  WriteRecords(3, 4);
  EXPECT_EQ(ReadFile(path_), "record 00\nrecord 01\nrecord 02\nrecord 03\n");
  EXPECT_EQ(trace.Lines().size(), 1u);
}

}  // namespace
}  // namespace Korvane
