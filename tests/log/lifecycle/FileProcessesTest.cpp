// FileSubscriber across processes and a process's life, each case in
// child processes that the test waits for with a watchdog: two processes
// rotating one file, a child made by fork() with the interval thread, exit
// while that thread runs, and kill -9 in the middle of a record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../SubscriberTestSupport.h"
#include "HangGuard.h"
#include "Korvane/Subscribers.h"
#include "Sanitizers.h"

namespace Korvane {
namespace {

using testing::Lines;
using testing::PlainWriter;
using testing::ReadFile;
using testing::TempFolder;
namespace fs = std::filesystem;
using std::chrono::steady_clock;

// Starts `body` in a child process, which ends with _exit(body()) (1 when
// it raises): no test code of the parent runs in it.
pid_t StartChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  int code = 1;
  try {
    code = body();
  } catch (...) {
  }
  ::_exit(code);
}

// The child's exit status; a child still running at `deadline` is killed
// and gives -1.
int WaitChild(pid_t pid, steady_clock::time_point deadline) {
  int status = 0;
  if (!testing::WaitOrKill(pid, deadline, &status)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Polls (bounded) until `path` holds `line`.
bool WaitForLine(const fs::path& path, const std::string& line) {
  const auto give_up = steady_clock::now() + std::chrono::seconds(10);
  while (steady_clock::now() < give_up) {
    for (const std::string& found : Lines(ReadFile(path))) {
      if (found == line) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class FileProcessesTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  fs::path path_ = folder_ / "client.log";
};

// Two processes write to one file that rotates every 64 KiB: every record
// of each is found exactly once, no file goes far past the limit, and
// neither reports a failure (a rename that loses to the other process's
// rotation would). Enough files are kept that none is dropped.
TEST_F(FileProcessesTest, TwoProcessesRotatingOneFileLoseNothing) {
  constexpr int kRecords = 20000;
  constexpr std::uint64_t kMaxSize = 64 * 1024;
  FileSubscriberOptions options;
  options.max_size = kMaxSize;
  options.max_files = 200;
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    children.push_back(StartChild([&, p] {
      auto sub = std::make_shared<FileSubscriber>(path_, options);
      auto log = PlainWriter();
      log->add__event_log(sub->Handler());
      char text[64];
      for (int i = 0; i < kRecords; ++i) {
        std::snprintf(text, sizeof text, "process %d record %06d", p, i);
        log->write(1u, text);
      }
      log->remove__event_log(sub->Handler());
      return sub->get_failures() == 0 && sub->get_dropped() == 0 ? 0 : 2;
    }));
  }
  const auto deadline = steady_clock::now() + std::chrono::seconds(120);
  for (const pid_t child : children) EXPECT_EQ(WaitChild(child, deadline), 0);

  std::map<std::string, int> seen;
  std::vector<fs::path> files{path_};
  for (unsigned n = 1; n <= options.max_files; ++n) {
    files.push_back(path_.string() + "." + std::to_string(n));
  }
  ASSERT_FALSE(fs::exists(files.back())) << "a file was dropped; keep more";
  for (const fs::path& file : files) {
    const std::string text = ReadFile(file);
    EXPECT_LE(text.size(), kMaxSize + 2 * 26) << file;  // each may write one record past
    for (const std::string& line : Lines(text)) {
      // A subscriber that opens the file while the other process's write is
      // under way may see its end missing and start with a newline: an empty
      // line, never a record cut (the appends are serialised).
      if (!line.empty()) ++seen[line];
    }
  }
  int lost = 0;
  int repeated = 0;
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < kRecords; ++i) {
      char text[64];
      std::snprintf(text, sizeof text, "process %d record %06d", p, i);
      const auto found = seen.find(text);
      if (found == seen.end()) {
        ++lost;
      } else if (found->second != 1) {
        ++repeated;
      }
    }
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(repeated, 0);
  EXPECT_EQ(seen.size(), 2u * kRecords);  // nothing else, no torn lines
}

// A child made by fork() after the interval thread started: its records
// reach the file on the child's own interval, with no further record or
// Flush(), and the parent's subscriber goes on as before.
TEST_F(FileProcessesTest, ForkedChildWritesOnItsInterval) {
#if defined(KORVANE_UNDER_SANITIZER)
  // The parent has the interval thread at the fork: AddressSanitizer's
  // allocator can be left locked in the child (a hang seen with clang's),
  // and ThreadSanitizer ends a child that starts a thread.
  GTEST_SKIP() << "fork() with threads is not supported under the sanitizers";
#endif
  FileSubscriberOptions options;
  options.flush = FlushPolicy::kInterval;
  options.interval = std::chrono::milliseconds(20);
  auto sub = std::make_shared<FileSubscriber>(path_, options);
  auto log = PlainWriter();
  log->add__event_log(sub->Handler());
  log->write(1u, "parent before");
  sub->Flush();  // nothing waits at the fork, so nothing is written twice
  const pid_t child = StartChild([&] {
    log->write(1u, "child");
    return WaitForLine(path_, "child") ? 0 : 3;  // _exit: only the thread can have written it
  });
  EXPECT_EQ(WaitChild(child, steady_clock::now() + std::chrono::seconds(60)), 0);
  log->write(1u, "parent after");
  EXPECT_TRUE(WaitForLine(path_, "parent after"));
  EXPECT_EQ(Lines(ReadFile(path_)),
            (std::vector<std::string>{"parent before", "child", "parent after"}));
  log->remove__event_log(sub->Handler());
}

// exit() while the interval thread runs, with one subscriber destroyed by
// the static destructors and one never destroyed: the thread is joined,
// the exit is clean, and the destroyed one writes what waited.
TEST_F(FileProcessesTest, ExitWithTheIntervalThreadRunning) {
  const fs::path kept = folder_ / "kept.log";
  const pid_t child = StartChild([&] {
    FileSubscriberOptions quick;
    quick.flush = FlushPolicy::kInterval;
    quick.interval = std::chrono::milliseconds(10);
    static auto* never_destroyed =
        new std::shared_ptr<FileSubscriber>(std::make_shared<FileSubscriber>(path_, quick));
    FileSubscriberOptions slow = quick;
    slow.interval = std::chrono::hours(1);
    static auto destroyed_at_exit = std::make_shared<FileSubscriber>(kept, slow);
    static auto log = PlainWriter();  // destroyed first: it holds the subscribers
    log->add__event_log((*never_destroyed)->Handler());
    log->add__event_log(destroyed_at_exit->Handler());
    log->write(1u, "before exit");
    if (!WaitForLine(path_, "before exit")) return 3;  // the thread runs
    std::exit(0);
  });
  EXPECT_EQ(WaitChild(child, steady_clock::now() + std::chrono::seconds(60)), 0);
  EXPECT_EQ(ReadFile(kept), "before exit\n");
}

// kill -9 while a long record is being written can cut it short (the
// system stops a write at a page when a fatal signal comes). The next
// subscriber to open the file ends that line first, so its own record is
// a line of its own. Kills that land between records are repeated.
TEST_F(FileProcessesTest, KillInTheMiddleOfARecordLeavesALineTheNextOneEnds) {
  const std::string big(8 << 20, 'k');
  for (int attempt = 0; attempt < 20; ++attempt) {
    fs::remove(path_);
    const pid_t child = StartChild([&]() -> int {
      auto sub = std::make_shared<FileSubscriber>(path_);
      auto log = PlainWriter();
      log->add__event_log(sub->Handler());
      for (;;) log->write(1u, big.c_str());  // until killed
    });
    const auto give_up = steady_clock::now() + std::chrono::seconds(10);
    std::error_code error;
    while (fs::file_size(path_, error) == 0 || error) {
      if (steady_clock::now() > give_up) break;
    }
    ::kill(child, SIGKILL);
    EXPECT_EQ(WaitChild(child, steady_clock::now() + std::chrono::seconds(60)), 128 + SIGKILL);
    const std::string killed = ReadFile(path_);
    if (killed.empty() || killed.back() == '\n') continue;  // between records
    auto sub = std::make_shared<FileSubscriber>(path_);
    auto log = PlainWriter();
    log->add__event_log(sub->Handler());
    log->write(1u, "after");
    log->remove__event_log(sub->Handler());
    EXPECT_EQ(ReadFile(path_).substr(killed.size()), "\nafter\n");
    return;
  }
  GTEST_SKIP() << "no kill landed in the middle of a record in 20 tries";
}

}  // namespace
}  // namespace Korvane
