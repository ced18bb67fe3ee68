// What survives the end of a program: each case runs LifecycleChild as a
// process of its own, with a watchdog, and reads what it left in its file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../SubscriberTestSupport.h"
#include "HangGuard.h"

extern char** environ;

namespace Korvane {
namespace {

using testing::Lines;
using testing::ReadFile;
using testing::TempFolder;
using namespace std::chrono_literals;

constexpr int kRecords = 5000;  // as LifecycleChild writes

struct ChildResult {
  bool finished = false;  // within the time allowed
  int status = 0;         // waitpid's
  std::string errors;     // what it wrote to standard error
};

// Runs the child with `mode` and `path`; one that has not ended after
// `limit` is taken as hung and killed.
ChildResult RunChild(const std::string& mode, const std::string& path,
                     std::chrono::seconds limit = 90s) {
  TempFolder scratch;
  const std::string errors = (scratch / "stderr").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv = {const_cast<char*>(KORVANE_LIFECYCLE_CHILD),
                             const_cast<char*>(mode.c_str()), const_cast<char*>(path.c_str()),
                             nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ChildResult result;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return result;
  }
  result.finished =
      testing::WaitOrKill(pid, std::chrono::steady_clock::now() + limit, &result.status);
  result.errors = ReadFile(errors);
  return result;
}

void ExpectCleanExit(const ChildResult& child) {
  EXPECT_TRUE(child.finished) << "hung: killed";
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0)
      << "status " << child.status << "\n"
      << child.errors;
  EXPECT_EQ(child.errors.find("Sanitizer"), std::string::npos) << child.errors;
}

// Every one of the records, once each, in order.
void ExpectAllRecords(const std::string& text, const std::string& prefix, int first, int last) {
  int next = first;
  for (const std::string& line : Lines(text)) {
    if (line.rfind(prefix, 0) != 0) continue;
    EXPECT_EQ(line, prefix + std::to_string(next)) << "out of order or repeated";
    next = std::stoi(line.substr(prefix.size())) + 1;
  }
  EXPECT_EQ(next, last) << "records from " << prefix << next << " on are missing";
}

// A writer with an AsyncSubscriber over a FileSubscriber, as a global or a
// local of main, ended by returning from main or by std::exit: every record
// reaches the file. Each runs a few times, since a lost race shows only in
// some runs.
TEST(ExitLifecycleTest, NormalExitDeliversEveryRecord) {
  for (const char* mode : {"static-return", "static-exit", "local-return", "local-exit"}) {
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(std::string(mode) + " run " + std::to_string(run));
      TempFolder folder;
      const std::string path = (folder / "client.log").string();
      ExpectCleanExit(RunChild(mode, path));
      const std::string text = ReadFile(path);
      EXPECT_EQ(Lines(text).size(), static_cast<std::size_t>(kRecords));
      ExpectAllRecords(text, "record ", 0, kRecords);
    }
  }
}

// The thread writes trace entries (its wrapped subscriber fails at every
// record) while the process exits: it is joined before anything it uses
// is destroyed, and every entry is written.
TEST(ExitLifecycleTest, TraceEntriesWrittenDuringExit) {
  TempFolder folder;
  const std::string path = (folder / "trace.txt").string();
  ExpectCleanExit(RunChild("trace-at-exit", path));
  std::size_t refused = 0;
  for (const std::string& line : Lines(ReadFile(path))) {
    if (line.find("refused at exit") != std::string::npos) ++refused;
  }
  EXPECT_EQ(refused, static_cast<std::size_t>(kRecords));
}

// A global object's destructor runs after the main thread's thread-locals
// are destroyed; writing through a StreamSubscriber or making a tree node
// there uses none of them (AddressSanitizer builds see a use after free).
TEST(ExitLifecycleTest, DestructorsAtExitUseNoDestroyedThreadLocal) {
  {
    TempFolder folder;
    const std::string path = (folder / "stream.txt").string();
    ExpectCleanExit(RunChild("stream-in-destructor", path));
    EXPECT_EQ(
        Lines(ReadFile(path)),
        (std::vector<std::string>{"written by main, long enough for the heap",
                                  "written by a global destructor, long enough for the heap"}));
  }
  {
    TempFolder folder;
    ExpectCleanExit(RunChild("tree-in-destructor", (folder / "unused").string()));
  }
}

// The wrapped subscriber calls std::exit on the subscriber's thread: the
// process ends with that status, not with std::terminate from the exit
// handler, and what it delivered before is in the file.
TEST(ExitLifecycleTest, ExitFromWrappedSubscriber) {
  TempFolder folder;
  const std::string path = (folder / "client.log").string();
  ExpectCleanExit(RunChild("exit-in-subscriber", path, 60s));
  ExpectAllRecords(ReadFile(path), "record ", 0, 10);
}

// A writer never destroyed with a kInterval FileSubscriber whose interval
// never comes: what it kept back is written when main returns.
TEST(ExitLifecycleTest, IntervalFileWrittenAtReturnFromMain) {
  TempFolder folder;
  const std::string path = (folder / "client.log").string();
  ExpectCleanExit(RunChild("interval-return", path, 60s));
  EXPECT_EQ(Lines(ReadFile(path)), (std::vector<std::string>{"record 0", "record 1"}));
}

// A child forked after the thread started writes and flushes, and its
// records arrive; the parent's arrive once each, before and after.
TEST(ForkLifecycleTest, ChildWritesAndFlushesParentGoesOn) {
#if defined(KORVANE_UNDER_SANITIZER)
  // ThreadSanitizer ends a child that starts a thread after fork(), and
  // AddressSanitizer's allocator can be left locked in the child.
  GTEST_SKIP() << "fork() with threads is not supported under the sanitizers";
#endif
  TempFolder folder;
  const std::string path = (folder / "client.log").string();
  ExpectCleanExit(RunChild("fork", path));
  const std::string text = ReadFile(path);
  ExpectAllRecords(text, "parent ", 0, 200);
  ExpectAllRecords(text, "child ", 0, 100);
  EXPECT_EQ(Lines(text).size(), 300u);
}

// fork() while an AsyncSubscriber delivers into another one made before
// it, both threads busy: no fork waits forever on the two queues' locks.
TEST(ForkLifecycleTest, ForkWithOneSubscriberOverAnother) {
#if defined(KORVANE_UNDER_SANITIZER)
  GTEST_SKIP() << "fork() with threads is not supported under the sanitizers";
#endif
  TempFolder folder;
  ExpectCleanExit(RunChild("fork-nested", (folder / "client.log").string(), 60s));
}

}  // namespace
}  // namespace Korvane
