// FileSubscriber: appending, rotation, flush policies, and faults that come
// and go (a removed folder, a full disk, a read-only file).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "Korvane/LogFormat.h"
#include "Korvane/Subscribers.h"
#include "Korvane/runtime/Exception.h"
#include "RecordingSubscriber.h"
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
  // Takes the name of rotated file `n` with a folder that holds a file, so
  // that no rename can replace it.
  fs::path BlockRotated(unsigned n) {
    const fs::path blocker = fs::path(path_.string() + "." + std::to_string(n));
    fs::create_directory(blocker);
    std::ofstream(blocker / "keep") << "x";
    return blocker;
  }
  // Two records ("record NN\n", 10 bytes) a file, `kept` rotated files.
  static FileSubscriberOptions TwoRecordsAFile(unsigned kept) {
    FileSubscriberOptions options;
    options.max_size = 25;
    options.max_files = kept;
    return options;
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
      // Four rotations with three kept: each file must move one place up,
      // the oldest first, or a newer file lands over an older one.
      {"two per file, three kept, four rotations",
       25,
       3,
       10,
       {"record 08\nrecord 09\n", "record 06\nrecord 07\n", "record 04\nrecord 05\n",
        "record 02\nrecord 03\n"}},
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

// A full disk, made with the process's file size limit: while the object
// lives SIGXFSZ is ignored (a write past the limit fails with EFBIG), and
// the limit is what Set() made it; both are restored on destruction.
class FileSizeLimit {
 public:
  FileSizeLimit() {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit_), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    EXPECT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action_), 0);
  }
  ~FileSizeLimit() {
    Lift();
    ::sigaction(SIGXFSZ, &old_action_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  void Set(rlim_t bytes) {
    rlimit small = old_limit_;
    small.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  }
  void Lift() { ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old_limit_), 0); }

 private:
  rlimit old_limit_{};
  struct sigaction old_action_ {};
};

TEST_F(FileSubscriberTest, FullDiskAndItsEnd) {
  TraceCapture trace;
  FileSizeLimit limit;
  auto sub = Make();
  WriteRecords(0, 2);
  limit.Set(25);  // room for two and a half records
  WriteRecords(2, 6);
  const std::uint64_t failures = sub->get_failures();
  limit.Lift();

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
  const fs::path blocker = BlockRotated(1);
  auto sub = Make(TwoRecordsAFile(1));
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
  // room): a line longer than the string holds in place needs the heap.
  options.code_column = true;
  auto sub = std::make_shared<FileSubscriber>(path_, options);
  testing::FailingAroundFirstCall failing(*log_, sub->Handler());
  EXPECT_EQ(log_->write(1u, "record 00, longer than a string holds in place"), 46);
  failing.Stop();
  EXPECT_EQ(failing.AfterReached(), 1);
  EXPECT_EQ(sub->get_dropped(), 1u);
  WriteRecords(1, 2);
  sub->Flush();
  EXPECT_EQ(ReadFile(path_), "0\trecord 01\n");
  EXPECT_TRUE(trace.Lines().empty());
}

// A writer whose one subscriber taking a write is a FileSubscriber hands it
// the line's parts, and the subscriber makes the line itself; with another
// subscriber taking the write too, the writer makes the record and the
// subscriber writes its text. Both give the same bytes, whatever the owner,
// the message and its form: ill-formed UTF-8 and unpaired surrogates become
// U+FFFD as the record's text has them, and lines too long for the stack
// take the other way through the buffer.
TEST_F(FileSubscriberTest, LineMadeWithoutARecordIsTheRecordsLine) {
  const std::string long_ascii(3000, 'a');
  std::string long_mixed;
  while (long_mixed.size() < 3000) long_mixed += "caf\xC3\xA9 \xFF";
  const std::u16string long_units(1500, u'\x00E9');
  const std::vector<std::function<void(cLog&)>> messages = {
      [](cLog& l) { l.write(1u, 7, "plain ASCII text"); },
      [](cLog& l) { l.write(1u, -2147483647 - 1, "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9D\x84\x9E"); },
      // A lone lead byte, a byte never in UTF-8, an encoded surrogate, an
      // overlong form, a sequence cut at the end.
      [](cLog& l) {
        l.write(1u, 1,
                "a\xC3(b\xFF"
                "c\xED\xA0\x80"
                "d\xC0\xAF"
                "e\xE2\x9C");
      },
      [](cLog& l) { l.write(1u, 2, ""); },
      [](cLog& l) { l.write(1u, 3, String(u"text \xD800 lone, \xDC00 lone, \xD834\xDD1E pair")); },
      [](cLog& l) { l.write(1u, 4, String()); },
      [&](cLog& l) { l.write(1u, 5, long_ascii.c_str()); },
      [&](cLog& l) { l.write(1u, 6, long_mixed.c_str()); },
      [&](cLog& l) { l.write(1u, 8, String(long_units)); },
      [](cLog& l) { l.write(1u, 9, "{} and {}", std::string_view("nul\0inside", 11), 42); },
  };
  const std::vector<std::shared_ptr<Object>> owners = {
      nullptr,
      std::make_shared<testing::NamedOwner>(String(u"srv")),
      std::make_shared<testing::NamedOwner>(String(u"")),
      std::make_shared<testing::NamedOwner>(String()),
      std::make_shared<testing::NamedOwner>(String(u"\xDBFF end, \x00E9\xD83D\xDE00")),
      std::make_shared<testing::NamedOwner>(String(u"cut pair \xD83D")),
  };
  int run = 0;
  for (const bool code_column : {false, true}) {
    for (const auto& owner : owners) {
      // Each line through both writers, each to its own file.
      std::string files[2];
      for (int with_record = 0; with_record < 2; ++with_record) {
        const fs::path path = folder_ / ("run" + std::to_string(run++) + ".log");
        FileSubscriberOptions options;
        options.code_column = code_column;
        const auto sub = std::make_shared<FileSubscriber>(path, options);
        const auto log = std::make_shared<cLog>(1u, false);
        log->set_owner(owner);
        log->add__event_log(sub->Handler());
        if (with_record != 0) {
          log->add__event_log(eventHandlerLog(
              [](const std::shared_ptr<Object>&, const std::shared_ptr<eventArgsLog>&) {}));
        }
        for (const auto& write : messages) write(*log);
        files[with_record] = ReadFile(path);
      }
      EXPECT_EQ(Lines(files[0]).size(), messages.size());
      EXPECT_EQ(files[0], files[1]) << "code column " << code_column << ", owner "
                                    << (owner ? owner->ToString().ToUtf8() : "none");
    }
  }
}

// The time prefix of a line made without a record has the writer's form,
// in its place after the owner's text.
TEST_F(FileSubscriberTest, LineMadeWithoutARecordCarriesTheTimePrefix) {
  auto sub = Make();
  const auto log = std::make_shared<cLog>(1u, true);
  log->set_owner(std::make_shared<testing::NamedOwner>(String(u"srv")));
  log->add__event_log(sub->Handler());
  const auto before = std::chrono::system_clock::now();
  EXPECT_EQ(log->write(1u, "abc"), 3);
  const auto after = std::chrono::system_clock::now();
  const std::string line = ReadFile(path_);
  ASSERT_EQ(line.size(), 6u + 24u + 4u) << line;
  EXPECT_EQ(line.substr(0, 6), "srv - ");
  EXPECT_EQ(line.substr(30), "abc\n");
  const std::string form = "dddd/dd/dd dd:dd:dd ddd ";
  for (std::size_t i = 0; i < form.size(); ++i) {
    const char c = line[6 + i];
    EXPECT_TRUE(form[i] == 'd' ? c >= '0' && c <= '9' : c == form[i]) << line;
  }
  const auto year = [](std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&t, &local);
    return local.tm_year + 1900;
  };
  const int written = std::stoi(line.substr(6, 4));
  EXPECT_TRUE(written == year(before) || written == year(after)) << line;
}

// A line made without a record reads the same clock in the same zone as
// the writer's record: in a zone 5:30 from UTC (a POSIX zone string, no
// zone database needed), a line made so between two records made just
// before and after has a time prefix between theirs.
TEST_F(FileSubscriberTest, LineMadeWithoutARecordHasTheRecordsLocalTime) {
  struct Zone {
    Zone() : old(std::getenv("TZ")), saved(old ? old : "") {
      setenv("TZ", "XST-5:30", 1);
      tzset();
    }
    ~Zone() {
      if (old) {
        setenv("TZ", saved.c_str(), 1);
      } else {
        unsetenv("TZ");
      }
      tzset();
    }
    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;
    const char* old;
    std::string saved;
  } zone;
  auto sub = Make();
  const auto log = std::make_shared<cLog>(1u, true);
  log->add__event_log(sub->Handler());
  // With this one beside it, the writer makes the record.
  const eventHandlerLog beside(
      [](const std::shared_ptr<Object>&, const std::shared_ptr<eventArgsLog>&) {});
  log->add__event_log(beside);
  log->write(1u, "record before");
  log->remove__event_log(beside);
  log->write(1u, "made by the file subscriber");
  log->add__event_log(beside);
  log->write(1u, "record after");
  const std::vector<std::string> lines = Lines(ReadFile(path_));
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) ASSERT_GT(line.size(), 24u) << line;
  // The prefix's fields run from the year down, at fixed widths.
  const std::string before = lines[0].substr(0, 24);
  const std::string made = lines[1].substr(0, 24);
  const std::string after = lines[2].substr(0, 24);
  EXPECT_LE(before, made);
  EXPECT_LE(made, after);
  EXPECT_EQ(lines[1].substr(24), "made by the file subscriber");
}

// A write whose one taker is a FileSubscriber makes no record: once the
// buffer has its room (a buffering policy reserves it), such writes, text
// and native, with an owner and the time prefix, allocate nothing, also
// beside a subscriber that refuses them by its mask.
TEST_F(FileSubscriberTest, WriteItTakesAloneMakesNoRecord) {
  for (const bool beside_refusing : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "beside a refusing subscriber: " << beside_refusing);
    FileSubscriberOptions options;
    options.flush = FlushPolicy::kExplicit;
    const auto sub = std::make_shared<FileSubscriber>(path_, options);
    const auto refusing = std::make_shared<StreamSubscriber>(2, false, 0x80u);
    const auto log = std::make_shared<cLog>(1u, true);
    log->set_owner(std::make_shared<testing::NamedOwner>(String(u"srv")));
    if (beside_refusing) log->add__event_log(refusing->Handler());
    log->add__event_log(sub->Handler());
    log->write(1u, 3, u"connection refused");  // the zone read once, for the time prefix
    {
      const testing::AllocationScope allocations;
      for (int i = 0; i < 10; ++i) {
        log->write(1u, 3, u"connection refused");
        log->write(1u, 3,
                   "connection r\xC3\xA9"
                   "fus\xC3\xA9"
                   "e");
      }
      EXPECT_EQ(allocations.Count(), 0u);
    }
    log->remove__event_log(sub->Handler());
    sub->Flush();
    const std::vector<std::string> lines = Lines(ReadFile(path_));
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0].substr(0, 6), "srv - ");
    EXPECT_EQ(lines[0].substr(30), "connection refused");
    EXPECT_EQ(lines[2].substr(30),
              "connection r\xC3\xA9"
              "fus\xC3\xA9"
              "e");
    fs::remove(path_);
  }
}

// A line longer than any text is left to the writer, which refuses it as
// it refuses its record: one trace line, nothing in the file.
TEST_F(FileSubscriberTest, LineLongerThanAnyTextIsLeftToTheWriter) {
#if defined(KORVANE_UNDER_SANITIZER)
  GTEST_SKIP() << "a gigabyte of message is too much under the sanitizers";
#else
  TraceCapture trace;
  auto sub = Make();
  const auto log = std::make_shared<cLog>(1u, true);
  log->add__event_log(sub->Handler());
  // Shorter than the longest text by less than the time prefix.
  const std::string message(static_cast<std::size_t>(String::kMaxLength) - 10, 'x');
  EXPECT_EQ(log->write(1u, message.c_str()), static_cast<std::int32_t>(message.size()));
  sub->Flush();
  EXPECT_EQ(fs::file_size(path_), 0u);
  EXPECT_EQ(sub->get_dropped(), 0u);
  const std::vector<std::string> lines = trace.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("The log line is too long."), std::string::npos) << lines[0];
#endif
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

// A fault that ends while more waits than the buffer has room for: what
// does not fit is dropped and counted, and the next record after the end
// reaches the file with the backlog, without a Flush().
TEST_F(FileSubscriberTest, BacklogResumesWhenTheFaultEnds) {
  struct Fault {
    const char* what;
    std::function<void()> start;
    std::function<void()> end;
  };
  FileSizeLimit limit;
  const Fault faults[] = {
      {"folder removed, then made again", [&] { fs::remove_all(folder_.path()); },
       [&] { fs::create_directory(folder_.path()); }},
      {"file size limit reached, then raised", [&] { limit.Set(fs::file_size(path_)); },
       [&] { limit.Lift(); }},
  };
  const std::string padding(1000, '.');
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.what);
    fs::remove(path_);
    TraceCapture trace;
    auto sub = Make();
    log_->write(1u, "first");
    fault.start();
    constexpr int kDuring = 1200;  // about 1.2 MiB
    for (int i = 0; i < kDuring; ++i) log_->write(1u, (padding + std::to_string(i)).c_str());
    const std::uint64_t dropped = sub->get_dropped();
    fault.end();
    log_->write(1u, "after");
    const std::vector<std::string> lines = Lines(ReadFile(path_));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "after");
    EXPECT_GT(dropped, 0u);
    EXPECT_LT(dropped, 200u);  // only what did not fit in 1 MiB
    EXPECT_EQ(sub->get_dropped(), dropped);
    const std::size_t first = lines.front() == "first" ? 1 : 0;  // gone with the folder
    EXPECT_EQ(lines.size(), first + kDuring - dropped + 1);
    Drop(sub);
  }
}

TEST_F(FileSubscriberTest, IntervalWritesWithoutAnotherRecordComing) {
  FileSubscriberOptions options;
  options.flush = FlushPolicy::kInterval;
  options.interval = std::chrono::milliseconds(20);
  auto sub = Make(options);
  WriteRecords(0, 2);
  // Bounded: the records are due after 20 ms; the rest is room for a
  // loaded machine.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ReadFile(path_).empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(ReadFile(path_), "record 00\nrecord 01\n");
}

// The interval thread never calls a subscriber that is being destroyed:
// many come and go while it runs (for the sanitizer builds).
TEST_F(FileSubscriberTest, IntervalSubscribersComeAndGo) {
  FileSubscriberOptions options;
  options.flush = FlushPolicy::kInterval;
  options.interval = std::chrono::milliseconds(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const std::string name = "client" + std::to_string(t) + ".log";
        auto sub = std::make_shared<FileSubscriber>(folder_ / name, options);
        auto log = PlainWriter();
        log->add__event_log(sub->Handler());
        log->write(1u, "x");
        if (i % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        log->remove__event_log(sub->Handler());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(Lines(ReadFile(folder_ / ("client" + std::to_string(t) + ".log"))).size(), 50u);
  }
}

// path.3 cannot be replaced (a folder with a file in it takes its name):
// the third rotation stops at path.2 -> path.3, so path.1 never lands on
// path.2, and the current file grows instead.
TEST_F(FileSubscriberTest, FailedShiftStopsTheRotation) {
  TraceCapture trace;
  BlockRotated(3);
  auto sub = Make(TwoRecordsAFile(3));
  WriteRecords(0, 10);
  EXPECT_EQ(ReadFile(path_.string() + ".2"), "record 00\nrecord 01\n");
  EXPECT_EQ(ReadFile(path_.string() + ".1"), "record 02\nrecord 03\n");
  EXPECT_EQ(Lines(ReadFile(path_)).size(), 6u);
  ExpectOneTraceLine(trace, "cannot rotate");
}

TEST_F(FileSubscriberTest, FileEndingInAPartialLineGetsANewlineFirst) {
  struct Case {
    const char* what;
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"no file", nullptr, "record 00\n"},
      {"empty file", "", "record 00\n"},
      {"whole lines", "old\n", "old\nrecord 00\n"},
      {"cut short by a kill", "old\nhalf a rec", "old\nhalf a rec\nrecord 00\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path_);
    if (c.before != nullptr) std::ofstream(path_, std::ios::binary) << c.before;
    auto sub = Make();
    WriteRecords(0, 1);
    Drop(sub);
    EXPECT_EQ(ReadFile(path_), c.after);
  }
}

TEST_F(FileSubscriberTest, DestructionThatCannotWriteTracesTheLinesLost) {
  TraceCapture trace;
  FileSubscriberOptions options;
  options.flush = FlushPolicy::kExplicit;
  auto sub = Make(options);
  WriteRecords(0, 3);
  fs::remove_all(folder_.path());
  Drop(sub);
  std::string traced;
  for (const std::string& line : trace.Lines()) traced += line + "\n";
  EXPECT_NE(traced.find("FileSubscriber: 3 lines not written to "), std::string::npos) << traced;
  EXPECT_NE(traced.find("client.log"), std::string::npos) << traced;
}

// An outside rotation that moves the file away (logrotate's default): the
// next record goes to a new file at the path, not into the moved one.
TEST_F(FileSubscriberTest, FileMovedAwayIsReopenedAtItsPath) {
  auto sub = Make();
  WriteRecords(0, 1);
  fs::rename(path_, path_.string() + ".1");
  WriteRecords(1, 3);
  EXPECT_EQ(ReadFile(path_.string() + ".1"), "record 00\n");
  EXPECT_EQ(ReadFile(path_), "record 01\nrecord 02\n");
}

// Two subscribers on one rotating file, as two processes would have it:
// each sees the other's records in the size, only one rotates at a time,
// and every record is in exactly one file.
TEST_F(FileSubscriberTest, TwoSubscribersShareOneRotatingFile) {
  FileSubscriberOptions options;
  options.max_size = 25;  // two records a file
  options.max_files = 20;
  auto other_log = PlainWriter();
  auto sub = Make(options);
  auto other = std::make_shared<FileSubscriber>(path_, options);
  other_log->add__event_log(other->Handler());
  std::vector<std::string> written;
  for (int i = 0; i < 10; ++i) {
    for (const auto& log : {log_, other_log}) {
      const std::string text = (log == log_ ? "mine   0" : "other  0") + std::to_string(i);
      log->write(1u, text.c_str());  // 10 bytes a line
      written.push_back(text);
    }
  }
  std::vector<std::string> found;
  for (unsigned n = 20; n > 0; --n) {
    const fs::path rotated = path_.string() + "." + std::to_string(n);
    const std::vector<std::string> lines = Lines(ReadFile(rotated));
    EXPECT_LE(lines.size(), 2u) << rotated;
    found.insert(found.end(), lines.begin(), lines.end());
  }
  const std::vector<std::string> current = Lines(ReadFile(path_));
  found.insert(found.end(), current.begin(), current.end());
  EXPECT_EQ(found, written);
  EXPECT_EQ(sub->get_failures() + other->get_failures(), 0u);
  other_log->remove__event_log(other->Handler());
}

volatile std::sig_atomic_t signals_seen = 0;
void CountSignal(int) { signals_seen = signals_seen + 1; }

// The file is a FIFO, so open() waits for a reader; signals without
// SA_RESTART interrupt it meanwhile. The open is repeated, not failed.
TEST_F(FileSubscriberTest, OpenInterruptedBySignalIsRepeated) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  struct sigaction count {
  }, old_action{};
  count.sa_handler = CountSignal;  // no SA_RESTART
  ASSERT_EQ(::sigaction(SIGUSR1, &count, &old_action), 0);
  signals_seen = 0;
  TraceCapture trace;
  const pthread_t opener = ::pthread_self();
  int reader = -1;
  std::thread helper([&] {
    for (int i = 0; i < 20; ++i) {
      ::pthread_kill(opener, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the open finish
  });
  auto sub = Make();
  helper.join();
  ::sigaction(SIGUSR1, &old_action, nullptr);
  ASSERT_GE(reader, 0);
  EXPECT_GT(signals_seen, 0);
  EXPECT_EQ(sub->get_failures(), 0u);
  EXPECT_TRUE(trace.Lines().empty());
  WriteRecords(0, 1);
  char got[16] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 10);
  EXPECT_STREQ(got, "record 00\n");
  Drop(sub);
  ::close(reader);
}

// A record far longer than the buffer leaves no room of its size behind
// once it is written.
TEST_F(FileSubscriberTest, LongRecordLeavesNoLargeBufferBehind) {
  for (const FlushPolicy policy : {FlushPolicy::kEachRecord, FlushPolicy::kExplicit}) {
    SCOPED_TRACE(static_cast<int>(policy));
    FileSubscriberOptions options;
    options.flush = policy;
    auto sub = Make(options);
    const std::size_t base = testing::LiveBytes();
    {
      const std::string big(20 << 20, 'x');
      log_->write(1u, big.c_str());
    }
    sub->Flush();
    EXPECT_LE(testing::LiveBytes(), base + 64 * 1024 + 4096);
    Drop(sub);
  }
}

}  // namespace
}  // namespace Korvane
