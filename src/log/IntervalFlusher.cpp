#include "log/IntervalFlusher.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Korvane/internal/ThreadAnnotations.h"
#include "log/SubscriberText.h"

namespace Korvane::detail {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::uint64_t> fork_generation{0};

struct Entry {
  void* self;
  IntervalFlusher::FlushFn flush;
  Clock::duration period;
  Clock::time_point due;
};

// Never destroyed: a subscriber that outlives the static objects (held by
// another static, or leaked) still removes itself from it safely.
struct State {
  Mutex mutex;  // held around every call of a flush function
  std::condition_variable_any wake;
  std::vector<Entry> entries KORVANE_GUARDED_BY(mutex);
  std::thread thread KORVANE_GUARDED_BY(mutex);
  bool running KORVANE_GUARDED_BY(mutex) = false;   // the thread exists in this process
  bool stopping KORVANE_GUARDED_BY(mutex) = false;  // the process is exiting

  void Run();
  bool Start() KORVANE_REQUIRES(mutex);
};

State& TheState() {
  static State* const state = new State;
  return *state;
}

// Calls what is due; returns when nothing is, with the time of the next
// call in `next`.
std::string CallDue(std::vector<Entry>& entries, Clock::time_point& next) {
  std::string reports;
  const Clock::time_point now = Clock::now();
  next = Clock::time_point::max();
  for (Entry& entry : entries) {
    if (entry.due <= now) {
      std::string report = entry.flush(entry.self);
      entry.due = now + entry.period;
      if (!report.empty()) {
        if (!reports.empty()) reports += '\n';
        reports += report;
      }
    }
    next = std::min(next, entry.due);
  }
  return reports;
}

// The analysis cannot follow std::unique_lock.
void State::Run() KORVANE_NO_THREAD_SAFETY_ANALYSIS {
  std::unique_lock<Mutex> lock(mutex);
  while (!stopping) {
    Clock::time_point next;
    std::string reports = CallDue(entries, next);
    if (!reports.empty()) {
      lock.unlock();  // a trace listener is someone else's code
      TraceNative(reports);
      lock.lock();
      continue;
    }
    if (next == Clock::time_point::max()) {
      wake.wait(lock);
    } else {
      wake.wait_until(lock, next);
    }
  }
}

bool State::Start() {
  if (running) return true;
  if (stopping) return false;
  try {
    thread = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  running = true;
  return true;
}

// Writes out, once more, what every subscriber still registered keeps
// back (one never destroyed would lose it), then stops and joins the
// thread, when the static objects are destroyed, before the trace output
// and the rest of the runtime go. The flushes run under the lock, as on
// the thread, so that Remove() still waits for them; their trace lines
// are written after it.
struct StopAtExit {
  ~StopAtExit() {
    State& s = TheState();
    std::thread thread;
    std::string reports;
    {
      MutexLock lock(s.mutex);
      s.stopping = true;
      for (const Entry& entry : s.entries) {
        std::string report = entry.flush(entry.self);
        if (report.empty()) continue;
        if (!reports.empty()) reports += '\n';
        reports += report;
      }
      if (s.running) thread = std::move(s.thread);
      s.running = false;
    }
    s.wake.notify_all();
    if (!reports.empty()) TraceNative(reports);
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    if (thread.joinable()) thread.detach();  // exit called from a flush: it ends with the process
  }
};

// No flush is running while fork() copies the process: the child's copy of
// a subscriber's lock is free.
void BeforeFork() KORVANE_NO_THREAD_SAFETY_ANALYSIS { TheState().mutex.lock(); }
void AfterForkInParent() KORVANE_NO_THREAD_SAFETY_ANALYSIS { TheState().mutex.unlock(); }
void AfterForkInChild() KORVANE_NO_THREAD_SAFETY_ANALYSIS {
  State& s = TheState();
  if (s.running) {
    // The thread is the parent's; the child has only its handle, which it
    // can neither join nor detach, and a condition variable that counts it
    // as a waiter, which a notification would wait for. Forget both.
    new (&s.thread) std::thread();
    new (&s.wake) std::condition_variable_any();
    s.running = false;
  }
  fork_generation.fetch_add(1, std::memory_order_relaxed);
  s.mutex.unlock();
}

}  // namespace

void WatchForks() noexcept {
  static const bool watching = [] {
    TheState();
    return ::pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;
  }();
  (void)watching;
}

bool IntervalFlusher::Add(void* self, std::chrono::milliseconds period, FlushFn flush) noexcept {
  WatchForks();
  static StopAtExit stop_at_exit;
  State& s = TheState();
  const Clock::duration step = std::max<Clock::duration>(period, std::chrono::milliseconds(1));
  {
    MutexLock lock(s.mutex);
    try {
      s.entries.push_back(Entry{self, flush, step, Clock::now() + step});
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!s.Start()) {
      s.entries.pop_back();
      return false;
    }
  }
  s.wake.notify_all();
  return true;
}

void IntervalFlusher::Remove(void* self) noexcept {
  State& s = TheState();
  MutexLock lock(s.mutex);
  std::erase_if(s.entries, [self](const Entry& entry) { return entry.self == self; });
}

void IntervalFlusher::Restart() noexcept {
  State& s = TheState();
  MutexLock lock(s.mutex);
  if (!s.entries.empty()) s.Start();
}

std::uint64_t ForkGeneration() noexcept { return fork_generation.load(std::memory_order_relaxed); }

}  // namespace Korvane::detail
