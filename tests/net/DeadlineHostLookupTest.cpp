#include "Korvane/DeadlineHostLookup.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HangGuard.h"
#include "Korvane/IpAddress.h"
#include "Korvane/ServerAddress.h"
#include "TraceCapture.h"

namespace Korvane {
namespace {

using namespace std::chrono_literals;
using Options = DeadlineHostLookup::Options;

in_addr Dotted(const char* dotted) {
  in_addr address{};
  EXPECT_EQ(inet_pton(AF_INET, dotted, &address), 1) << dotted;
  return address;
}

std::string Text(const std::optional<in_addr>& answer) {
  if (!answer) return "(none)";
  char buffer[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &*answer, buffer, sizeof buffer);
}

// A system call for tests: answers from a table, counts what it is asked,
// raises for one name, and keeps calls for held names waiting until
// Release(). Shared with the lookup, so a worker left inside it keeps it.
class FakeCall {
 public:
  ~FakeCall() {
    if (gone_ != nullptr) gone_->store(true);
  }
  void Add(const std::string& host, const char* dotted) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[host] = Dotted(dotted);
  }
  void Hold(const std::string& host) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_[host] = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.clear();
    changed_.notify_all();
  }
  void RaiseOn(const std::string& host) {
    std::lock_guard<std::mutex> lock(mutex_);
    raise_on_ = host;
  }
  // Set to true when the fake is destroyed.
  void SignalWhenGone(std::shared_ptr<std::atomic<bool>> gone) { gone_ = std::move(gone); }

  int Calls(const std::string& host) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = calls_.find(host);
    return found == calls_.end() ? 0 : found->second;
  }
  int TotalCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
  }
  int MostAtOnce() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_at_once_;
  }
  // Waits until `n` calls have begun; false after `limit`.
  bool AwaitCalls(int n, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return total_ >= n; });
  }

  std::optional<in_addr> operator()(const char* host) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++calls_[host];
    ++total_;
    most_at_once_ = std::max(most_at_once_, ++at_once_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_.contains(host); });
    --at_once_;
    if (raise_on_ == host) throw std::runtime_error("lookup failed");
    const auto found = answers_.find(host);
    if (found == answers_.end()) return std::nullopt;
    return found->second;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, in_addr> answers_;  // guarded by mutex_
  std::map<std::string, bool> held_;        // guarded by mutex_
  std::map<std::string, int> calls_;        // guarded by mutex_
  std::string raise_on_;                    // guarded by mutex_
  int total_ = 0;                           // guarded by mutex_
  int at_once_ = 0;                         // guarded by mutex_
  int most_at_once_ = 0;                    // guarded by mutex_
  std::shared_ptr<std::atomic<bool>> gone_;
};

// Runs `body` and ends the program when it has not returned after `limit`:
// a hang cannot be undone.
template <class Body>
void WithWatchdog(std::chrono::seconds limit, Body body) {
  testing::RunOrAbort(limit, "no progress: a lookup or its worker hung", std::move(body));
}

class DeadlineHostLookupTest : public ::testing::Test {
 protected:
  // Options with the fake call and the fake clock, and a long deadline.
  Options Fake() {
    Options options;
    options.deadline = 10s;
    options.call = [fake = fake_](const char* host) { return (*fake)(host); };
    options.clock = [now = now_ms_] {
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now->load()));
    };
    return options;
  }
  void Advance(std::chrono::milliseconds by) { *now_ms_ += by.count(); }

  std::shared_ptr<FakeCall> fake_ = std::make_shared<FakeCall>();
  std::shared_ptr<std::atomic<std::int64_t>> now_ms_ =
      std::make_shared<std::atomic<std::int64_t>>(1'000'000);
};

TEST_F(DeadlineHostLookupTest, AnswersNumericAndEmptyTextWithoutAskingOrKeeping) {
  Options options = Fake();
  options.capacity = 1;
  DeadlineHostLookup lookup(options);
  fake_->Add("kept.example", "10.7.7.7");
  EXPECT_EQ(Text(lookup("kept.example")), "10.7.7.7");
  struct Row {
    const char* host;
    const char* expected;
  };
  const Row rows[] = {
      {"10.1.2.3", "10.1.2.3"},
      {"10.1", "10.0.0.1"},     // the short forms cIpAddress parses
      {"0x7f.1", "127.0.0.1"},  // hexadecimal
      // The parser's failure value: it is answered as given, which
      // cIpAddress reports as not resolved.
      {"255.255.255.255", "255.255.255.255"},
      {"", "(none)"},
      {nullptr, "(none)"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Text(lookup(row.host)), row.expected) << (row.host ? row.host : "(absent)");
  }
  EXPECT_EQ(fake_->TotalCalls(), 1);
  // The one kept name is still there: numeric text took no place.
  EXPECT_EQ(Text(lookup("kept.example")), "10.7.7.7");
  EXPECT_EQ(fake_->Calls("kept.example"), 1);
}

TEST_F(DeadlineHostLookupTest, KeepsAnAnswerForItsLifetime) {
  struct Row {
    const char* host;
    const char* dotted;  // null: the name has no address
    std::chrono::milliseconds lifetime;
  };
  const Row rows[] = {
      {"up.example", "10.0.0.1", 30s},  // the default positive lifetime
      {"none.example", nullptr, 5s},    // the default negative lifetime
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.host);
    fake_ = std::make_shared<FakeCall>();
    if (row.dotted != nullptr) fake_->Add(row.host, row.dotted);
    DeadlineHostLookup lookup(Fake());
    const std::string expected = row.dotted ? row.dotted : "(none)";
    EXPECT_EQ(Text(lookup(row.host)), expected);
    Advance(row.lifetime - 1ms);
    EXPECT_EQ(Text(lookup(row.host)), expected);
    EXPECT_EQ(fake_->Calls(row.host), 1);
    Advance(1ms);
    EXPECT_EQ(Text(lookup(row.host)), expected);
    EXPECT_EQ(fake_->Calls(row.host), 2);
  }
}

TEST_F(DeadlineHostLookupTest, LifetimesAreSettable) {
  Options options = Fake();
  options.positive_lifetime = 100ms;
  options.negative_lifetime = 0ms;  // nothing unresolved is kept
  DeadlineHostLookup lookup(options);
  fake_->Add("up.example", "10.0.0.1");
  for (int i = 0; i < 2; ++i) {
    static_cast<void>(lookup("up.example"));
    static_cast<void>(lookup("none.example"));
  }
  EXPECT_EQ(fake_->Calls("up.example"), 1);
  EXPECT_EQ(fake_->Calls("none.example"), 2);
  Advance(100ms);
  static_cast<void>(lookup("up.example"));
  EXPECT_EQ(fake_->Calls("up.example"), 2);
}

TEST_F(DeadlineHostLookupTest, DropsTheLeastRecentlyUsedNameBeyondItsCapacity) {
  Options options = Fake();
  options.capacity = 3;
  DeadlineHostLookup lookup(options);
  for (const char* host : {"a", "b", "c", "a", "d"}) static_cast<void>(lookup(host));
  // "b" was used least recently when "d" came.
  for (const char* host : {"a", "c", "d"}) {
    static_cast<void>(lookup(host));
    EXPECT_EQ(fake_->Calls(host), 1) << host;
  }
  static_cast<void>(lookup("b"));
  EXPECT_EQ(fake_->Calls("b"), 2);
}

TEST_F(DeadlineHostLookupTest, ClearForgetsEveryAnswer) {
  DeadlineHostLookup lookup(Fake());
  fake_->Add("up.example", "10.0.0.1");
  static_cast<void>(lookup("up.example"));
  static_cast<void>(lookup("none.example"));
  lookup.Clear();
  EXPECT_EQ(Text(lookup("up.example")), "10.0.0.1");
  static_cast<void>(lookup("none.example"));
  EXPECT_EQ(fake_->Calls("up.example"), 2);
  EXPECT_EQ(fake_->Calls("none.example"), 2);
}

TEST_F(DeadlineHostLookupTest, AnErrorOfTheCallReachesItsCallerAndIsNotKept) {
  DeadlineHostLookup lookup(Fake());
  fake_->RaiseOn("bad.example");
  EXPECT_THROW(static_cast<void>(lookup("bad.example")), std::runtime_error);
  EXPECT_THROW(static_cast<void>(lookup("bad.example")), std::runtime_error);
  EXPECT_EQ(fake_->Calls("bad.example"), 2);
}

TEST_F(DeadlineHostLookupTest, PastTheDeadlineTheNameIsUnresolvedAndTheLateAnswerIsKept) {
  testing::TraceCapture trace;
  Options options = Fake();
  options.deadline = 200ms;
  auto lookup = std::make_shared<DeadlineHostLookup>(options);
  fake_->Add("slow.example", "10.3.3.3");
  fake_->Hold("slow.example");
  WithWatchdog(20s, [&] {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE((*lookup)("slow.example"));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 250ms);
    const std::vector<std::string> lines = trace.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"slow.example\" timed out"), std::string::npos) << lines[0];
    // Kept as unresolved meanwhile: no second request, no second wait.
    EXPECT_FALSE((*lookup)("slow.example"));
    fake_->Release();
    // The late answer replaces the unresolved entry.
    std::optional<in_addr> answer;
    while (!(answer = (*lookup)("slow.example"))) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(Text(answer), "10.3.3.3");
  });
  EXPECT_EQ(fake_->Calls("slow.example"), 1);
  EXPECT_EQ(trace.Lines().size(), 1u);  // the kept entry answers without one
}

// The answer comes just as its caller times out (while it reads the
// clock): the unresolved entry of the timeout must not replace it.
TEST_F(DeadlineHostLookupTest, AnAnswerComingAsItsCallerTimesOutIsKept) {
  Options options = Fake();
  options.deadline = 50ms;
  auto reads = std::make_shared<std::atomic<int>>(0);
  options.clock = [fake = fake_, reads, now = now_ms_] {
    // The second read is the caller's after its wait ran out (the worker
    // reads only once the fake is released).
    if (++*reads == 2) {
      fake->Release();
      std::this_thread::sleep_for(50ms);  // time for the worker to settle it
    }
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now->load()));
  };
  DeadlineHostLookup lookup(options);
  fake_->Add("late.example", "10.2.2.2");
  fake_->Hold("late.example");
  WithWatchdog(20s, [&] {
    static_cast<void>(lookup("late.example"));
    std::optional<in_addr> answer;
    for (int i = 0; i < 2000 && !(answer = lookup("late.example")); ++i) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(Text(answer), "10.2.2.2");
  });
  EXPECT_EQ(fake_->Calls("late.example"), 1);
}

TEST_F(DeadlineHostLookupTest, CallersOfOneNameShareOneRequest) {
  constexpr int kThreads = 16;
  const std::vector<std::string> names = {"n0.example", "n1.example", "n2.example", "n3.example"};
  for (const std::string& name : names) {
    fake_->Add(name, "10.4.4.4");
    fake_->Hold(name);
  }
  DeadlineHostLookup lookup(Fake());
  WithWatchdog(30s, [&] {
    std::atomic<int> asking{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        ++asking;
        EXPECT_EQ(Text(lookup(names[static_cast<std::size_t>(i) % names.size()].c_str())),
                  "10.4.4.4");
      });
    }
    ASSERT_TRUE(fake_->AwaitCalls(4, 10s));
    while (asking < kThreads) std::this_thread::yield();
    std::this_thread::sleep_for(50ms);  // time for the last ones to join a request
    fake_->Release();
    for (std::thread& thread : threads) thread.join();
  });
  EXPECT_EQ(fake_->TotalCalls(), 4);
  for (const std::string& name : names) EXPECT_EQ(fake_->Calls(name), 1) << name;
  EXPECT_LE(fake_->MostAtOnce(), 4);
}

TEST_F(DeadlineHostLookupTest, ALookupBeyondTheWorkersWaitsWithinTheDeadline) {
  testing::TraceCapture trace;
  Options options = Fake();
  options.deadline = 100ms;
  options.workers = 1;
  DeadlineHostLookup lookup(options);
  fake_->Add("first.example", "10.5.5.1");
  fake_->Add("second.example", "10.5.5.2");
  fake_->Hold("first.example");
  WithWatchdog(20s, [&] {
    EXPECT_FALSE(lookup("first.example"));
    // The one worker is busy: the second name waits for it, then gives up,
    // and is not asked once nobody waits for it.
    EXPECT_FALSE(lookup("second.example"));
    fake_->Release();
    while (!lookup("first.example")) std::this_thread::sleep_for(1ms);
  });
  EXPECT_EQ(fake_->Calls("second.example"), 0);
  EXPECT_EQ(fake_->MostAtOnce(), 1);
  EXPECT_EQ(trace.Lines().size(), 2u);
  // Asked again once its unresolved entry has expired.
  Advance(5s);
  EXPECT_EQ(Text(lookup("second.example")), "10.5.5.2");
}

TEST_F(DeadlineHostLookupTest, AStuckCallDoesNotStopDestruction) {
  testing::TraceCapture trace;
  auto gone = std::make_shared<std::atomic<bool>>(false);
  fake_->SignalWhenGone(gone);
  fake_->Hold("stuck.example");
  Options options = Fake();
  options.deadline = 50ms;
  options.shutdown_wait = 100ms;
  WithWatchdog(20s, [&] {
    auto lookup = std::make_unique<DeadlineHostLookup>(options);
    EXPECT_FALSE((*lookup)("stuck.example"));
    const auto start = std::chrono::steady_clock::now();
    lookup.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  });
  options = Options();  // the lookup's copy of the fake is now the worker's alone
  ASSERT_FALSE(gone->load());
  const std::weak_ptr<FakeCall> fake = fake_;
  fake_->Release();
  fake_.reset();
  // The worker comes out of the call, sees its lookup gone and lets go of
  // what it held: the fake is destroyed on its thread.
  WithWatchdog(20s, [&] {
    while (!gone->load()) std::this_thread::sleep_for(1ms);
  });
  EXPECT_TRUE(fake.expired());
  EXPECT_EQ(trace.Lines().size(), 1u);  // the timeout; the worker writes none
}

// Whether the calling thread has SIGINT and SIGTERM blocked.
bool SignalsBlockedHere() {
  sigset_t mask;
  sigemptyset(&mask);
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
}

// A signal sent to the process must reach the program's own threads, not a
// worker inside a system call.
TEST(DeadlineHostLookupSignalTest, WorkersRunWithSignalsBlocked) {
  ASSERT_FALSE(SignalsBlockedHere());
  Options options;
  options.call = [](const char*) -> std::optional<in_addr> {
    if (SignalsBlockedHere()) return Dotted("10.1.1.1");
    return std::nullopt;
  };
  DeadlineHostLookup lookup(options);
  EXPECT_EQ(Text(lookup("worker.example")), "10.1.1.1");
  EXPECT_FALSE(SignalsBlockedHere());  // the caller's mask is as it was
}

TEST_F(DeadlineHostLookupTest, InstalledItServesServerAddresses) {
  fake_->Add("db.example", "10.9.9.9");
  auto lookup = std::make_shared<DeadlineHostLookup>(Fake());
  HostLookup previous = SetHostLookup([lookup](const char* host) { return (*lookup)(host); });
  auto server = std::make_shared<cServerAddress>();
  server->set_netAddress(u"db.example:5432");
  EXPECT_EQ(server->get_netAddress(), u"10.9.9.9:5432");
  server->set_netAddress(u"10.1.2.3:2000");
  EXPECT_EQ(server->get_netAddress(), u"10.1.2.3:2000");
  server->set_netAddress(u"nowhere.example:1");
  EXPECT_EQ(server->get_netAddress(), u"255.255.255.255:1");
  SetHostLookup(std::move(previous));
  EXPECT_EQ(fake_->TotalCalls(), 2);
}

// The IPv4 address /etc/hosts gives `localhost`, if it gives one.
std::optional<in_addr> LocalhostFromHostsFile() {
  std::ifstream hosts("/etc/hosts");
  std::string line;
  while (std::getline(hosts, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::string address;
    std::string name;
    in_addr parsed{};
    if (!(fields >> address) || inet_pton(AF_INET, address.c_str(), &parsed) != 1) continue;
    while (fields >> name) {
      if (name == "localhost") return parsed;
    }
  }
  return std::nullopt;
}

TEST(DeadlineHostLookupSystemTest, AsksTheSystemForLocalhost) {
  const std::optional<in_addr> expected = LocalhostFromHostsFile();
  if (!expected) GTEST_SKIP() << "/etc/hosts gives localhost no IPv4 address";
  DeadlineHostLookup lookup;
  WithWatchdog(20s, [&] {
    EXPECT_EQ(Text(lookup("localhost")), Text(expected));
    EXPECT_EQ(Text(lookup("localhost")), Text(expected));
  });
}

// The fake call of the child below: waits until the gate opens, then
// answers. Neither is ever destroyed.
std::atomic<bool> g_gate_open{false};
std::atomic<bool> g_call_returned{false};

void OpenTheGateAndWait() {
  g_gate_open = true;
  for (int i = 0; i < 2000 && !g_call_returned; ++i) std::this_thread::sleep_for(1ms);
  if (!g_call_returned) std::_Exit(3);  // the case this child is for did not happen
  std::this_thread::sleep_for(50ms);    // the worker's way out, after the call
}

// The process ends while a worker is inside the system call: exit destroys
// the installed lookup, which waits a bounded time and leaves the worker;
// the call then returns while exit goes on, after the lookup is gone.
// Under a sanitizer, any report (a leak, a use after free, a race) makes
// the exit status non-zero.
[[noreturn]] void ExitWhileACallIsStuck() {
  alarm(20);  // a hang in exit ends the child with SIGALRM
  // Runs after the lookup below is destroyed by exit.
  std::atexit(&OpenTheGateAndWait);
  Options options;
  options.deadline = 50ms;
  options.call = [](const char*) -> std::optional<in_addr> {
    while (!g_gate_open) std::this_thread::sleep_for(1ms);
    g_call_returned = true;
    return Dotted("10.6.6.6");
  };
  // Made after the handler was registered, so destroyed before it runs.
  static const auto lookup = std::make_shared<DeadlineHostLookup>(options);
  SetHostLookup([weak = std::weak_ptr<DeadlineHostLookup>(lookup)](const char* host) {
    const auto held = weak.lock();
    return held ? (*held)(host) : std::nullopt;
  });
  cIpAddress ip;
  ip.address("stuck.example", 1);
  std::exit(ip.address()->sin_addr.s_addr == htonl(INADDR_NONE) ? 0 : 1);
}

TEST(DeadlineHostLookupDeathTest, TheProcessExitsWhileACallIsStuck) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ExitWhileACallIsStuck(), ::testing::ExitedWithCode(0), "timed out");
}

// A child of fork has none of the parent's workers: it asks on its own
// thread, the kept answers still serve, and letting go of the lookup waits
// for no worker. The child exits normally, so a leak checker runs there.
[[noreturn]] void ForkWhileAWorkerIdles() {
  alarm(20);  // a hang in either process ends the child with SIGALRM
  auto fake = std::make_shared<FakeCall>();
  fake->Add("parent.example", "10.8.8.1");
  fake->Add("child.example", "10.8.8.2");
  Options options;
  options.call = [fake](const char* host) { return (*fake)(host); };
  auto lookup = std::make_unique<DeadlineHostLookup>(options);
  if (Text((*lookup)("parent.example")) != "10.8.8.1") std::_Exit(2);
  const pid_t child = fork();
  if (child == 0) {
    alarm(20);  // not inherited
    const bool asked = Text((*lookup)("child.example")) == "10.8.8.2";
    const bool kept = Text((*lookup)("parent.example")) == "10.8.8.1";
    lookup.reset();
    std::exit(asked && kept && fake->Calls("parent.example") == 1 ? 0 : 3);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) std::_Exit(4);
  lookup.reset();
  std::exit(WIFEXITED(status) ? WEXITSTATUS(status) : 5);
}

TEST(DeadlineHostLookupDeathTest, AChildOfForkNeedsNoWorker) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ForkWhileAWorkerIdles(), ::testing::ExitedWithCode(0), "");
}

// The workers publish late answers, under the lookup's lock, while the
// program forks: a child must not inherit that lock held, or its first
// lookup never returns. Each child gets a second to answer.
TEST(DeadlineHostLookupForkTest, AChildForkedWhileWorkersPublishLooksUp) {
  Options options;
  options.deadline = 1ms;
  options.workers = 4;
  options.call = [](const char*) -> std::optional<in_addr> {
    std::this_thread::sleep_for(1500us);
    return Dotted("10.9.9.9");
  };
  const auto lookup = std::make_shared<DeadlineHostLookup>(options);
  int name = 0;
  for (int round = 0; round < 200; ++round) {
    // Each caller times out; its worker publishes about now.
    for (int k = 0; k < 4; ++k) (void)(*lookup)(("late" + std::to_string(name++)).c_str());
    std::this_thread::sleep_for(std::chrono::microseconds(300 + 23 * (round % 10)));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(5);
      _exit(Text((*lookup)("child.example")) == "10.9.9.9" ? 0 : 3);
    }
    int status = 0;
    const bool ended = testing::WaitOrKill(child, std::chrono::steady_clock::now() + 1s, &status);
    ASSERT_TRUE(ended) << "round " << round << ": the child's lookup hung";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
  }
}

}  // namespace
}  // namespace Korvane
