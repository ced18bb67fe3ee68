// A user's program whose fault, if any, is in how it ends: run by the
// lifecycle tests, which read what it leaves in its files. The first
// argument names the case, the second a file (or a folder) to write to.
//
//   static-return, static-exit, local-return, local-exit:
//     a writer with an AsyncSubscriber over a FileSubscriber, as a global or
//     as a local of main, writes kRecords records through a slow wrapped
//     subscriber and returns from main or calls std::exit.
//   trace-at-exit: the same with a wrapped subscriber that fails at every
//     record, so the thread writes trace entries while the process exits.
//   stream-in-destructor: a global object's destructor writes through a
//     StreamSubscriber after the main thread's thread-locals are gone.
//   tree-in-destructor: a global object's destructor makes a tree node
//     under a locale whose name is longer than a short string holds.
//   fork: records written before, in and after a forked child that writes
//     and flushes, then ends with _exit.
//   exit-in-subscriber: the wrapped subscriber of an AsyncSubscriber calls
//     std::exit at one record, on the subscriber's thread.
//   fork-nested: an AsyncSubscriber over another, both delivering, while
//     the main thread forks again and again.
//   interval-return: a writer never destroyed, with a kInterval
//     FileSubscriber, writes two records and returns from main.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "Korvane/Korvane.h"

namespace {

using namespace Korvane;

constexpr int kRecords = 5000;

// Slows each record down, so that the queue is full at exit.
class Slow final : public LogSubscriber {
 public:
  explicit Slow(std::shared_ptr<LogSubscriber> inner) : inner_(std::move(inner)) {}
  void OnLog(const std::shared_ptr<Object>& sender,
             const std::shared_ptr<eventArgsLog>& e) override {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    inner_->OnLog(sender, e);
  }
  void Flush() override { inner_->Flush(); }

 private:
  std::shared_ptr<LogSubscriber> inner_;
};

class Failing final : public LogSubscriber {
 public:
  void OnLog(const std::shared_ptr<Object>&, const std::shared_ptr<eventArgsLog>&) override {
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    throw ArgumentException(u"refused at exit");
  }
};

std::shared_ptr<cLog> g_log;

std::shared_ptr<cLog> MakeWriter(std::shared_ptr<LogSubscriber> inner) {
  auto log = std::make_shared<cLog>(1u, false);
  log->add__event_log(std::make_shared<AsyncSubscriber>(std::move(inner))->Handler());
  return log;
}

void WriteRecords(cLog& log) {
  for (int i = 0; i < kRecords; ++i) log.write(1u, ("record " + std::to_string(i)).c_str());
}

// Writes through a StreamSubscriber, or makes a tree node, when destroyed
// (after main's thread-locals are gone).
struct AtExit {
  int fd = -1;
  bool tree = false;
  ~AtExit() {
    if (fd >= 0) {
      cLog log(1u, false);
      log.add__event_log(std::make_shared<StreamSubscriber>(fd)->Handler());
      log.write(1u, "written by a global destructor, long enough for the heap");
    }
    if (tree) {
      auto node = std::make_shared<cSortedTreeNode>(String(u"root"));
      node->set_tag(nullptr);
    }
  }
} g_at_exit;

int Fork(const char* path) {
  auto log = std::make_shared<cLog>(1u, false);
  auto async = std::make_shared<AsyncSubscriber>(std::make_shared<FileSubscriber>(path));
  log->add__event_log(async->Handler());
  for (int i = 0; i < 100; ++i) log->write(1u, ("parent " + std::to_string(i)).c_str());
  const pid_t child = ::fork();
  if (child < 0) return 3;
  if (child == 0) {
    for (int i = 0; i < 100; ++i) log->write(1u, ("child " + std::to_string(i)).c_str());
    async->Flush();
    std::_Exit(0);  // nothing but Flush() has put the records out
  }
  for (int i = 100; i < 200; ++i) log->write(1u, ("parent " + std::to_string(i)).c_str());
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return 4;
  }
  return 0;
}

// Writes each record to the file and calls std::exit at "exit now".
class ExitsAtOne final : public LogSubscriber {
 public:
  explicit ExitsAtOne(std::shared_ptr<LogSubscriber> inner) : inner_(std::move(inner)) {}
  void OnLog(const std::shared_ptr<Object>& sender,
             const std::shared_ptr<eventArgsLog>& e) override {
    inner_->OnLog(sender, e);
    if (e->get_message() == String(u"exit now")) std::exit(0);
  }
  void Flush() override { inner_->Flush(); }

 private:
  std::shared_ptr<LogSubscriber> inner_;
};

int ExitInSubscriber(const char* path) {
  auto log = MakeWriter(std::make_shared<ExitsAtOne>(std::make_shared<FileSubscriber>(path)));
  for (int i = 0; i < 10; ++i) log->write(1u, ("record " + std::to_string(i)).c_str());
  log->write(1u, "exit now");
  for (int i = 10; i < 20; ++i) log->write(1u, ("record " + std::to_string(i)).c_str());
  std::this_thread::sleep_for(std::chrono::seconds(30));  // std::exit ends it before
  return 3;
}

int ForkNested(const char* path) {
  auto inner = std::make_shared<AsyncSubscriber>(
      std::make_shared<Slow>(std::make_shared<FileSubscriber>(path)), 4, OverflowPolicy::kBlock);
  auto log = std::make_shared<cLog>(1u, false);
  // Small queues: fork() waits for the batch in each thread's hands.
  log->add__event_log(
      std::make_shared<AsyncSubscriber>(inner, 16, OverflowPolicy::kBlock)->Handler());
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) log->write(1u, "busy");
  });
  int result = 0;
  for (int i = 0; i < 200 && result == 0; ++i) {
    const pid_t child = ::fork();
    if (child < 0) result = 3;
    if (child == 0) std::_Exit(0);
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) != child) result = 4;
  }
  stop.store(true);
  writer.join();
  return result;
}

int IntervalReturn(const char* path) {
  FileSubscriberOptions options;
  options.flush = FlushPolicy::kInterval;
  options.interval = std::chrono::milliseconds(60000);
  static cLog* const log = new cLog(1u, false);  // never destroyed
  log->add__event_log(std::make_shared<FileSubscriber>(path, options)->Handler());
  log->write(1u, "record 0");
  log->write(1u, "record 1");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::alarm(120);  // a hang is the fault: end it
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const char* path = argv[2];
  if (mode == "static-return" || mode == "static-exit") {
    g_log = MakeWriter(std::make_shared<Slow>(std::make_shared<FileSubscriber>(path)));
    WriteRecords(*g_log);
    if (mode == "static-exit") std::exit(0);
    return 0;
  }
  if (mode == "local-return" || mode == "local-exit") {
    auto log = MakeWriter(std::make_shared<Slow>(std::make_shared<FileSubscriber>(path)));
    WriteRecords(*log);
    if (mode == "local-exit") std::exit(0);
    return 0;
  }
  if (mode == "trace-at-exit") {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    Trace::SetListener([fd](const String& line) {
      const std::string text = line.ToUtf8() + "\n";
      if (::write(fd, text.data(), text.size()) < 0) std::abort();
    });
    g_log = MakeWriter(std::make_shared<Failing>());
    WriteRecords(*g_log);
    return 0;
  }
  if (mode == "stream-in-destructor") {
    g_at_exit.fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    cLog log(1u, false);
    log.add__event_log(std::make_shared<StreamSubscriber>(g_at_exit.fd)->Handler());
    log.write(1u, "written by main, long enough for the heap");
    return 0;
  }
  if (mode == "tree-in-destructor") {
    ::setenv("LC_ALL", "de_DE.ISO-8859-15@euro", 1);  // longer than 15 characters
    g_at_exit.tree = true;
    auto node = std::make_shared<cSortedTreeNode>(String(u"root"));
    node->set_tag(nullptr);
    return 0;
  }
  if (mode == "fork") return Fork(path);
  if (mode == "exit-in-subscriber") return ExitInSubscriber(path);
  if (mode == "fork-nested") return ForkNested(path);
  if (mode == "interval-return") return IntervalReturn(path);
  return 2;
}
