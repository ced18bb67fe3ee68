// The writer's recursive lock, by itself: exclusion under contention, a
// sleeping waiter woken, and a lock taken n times free only after n
// releases.
#include "log/RecursiveLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

namespace Korvane {
namespace {

using namespace std::chrono_literals;

// Waits for `done`; a run that has not ended by then is taken as deadlocked,
// which cannot be undone, so the program ends.
void FinishOrAbort(std::future<void>& done, std::chrono::seconds limit) {
  if (done.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "no progress for " << limit.count() << " s: deadlock";
    std::abort();
  }
  done.get();
}

// Threads that each take the lock (twice, nested) and change an unguarded
// counter: no change is lost, and ThreadSanitizer sees the lock order the
// accesses.
// Takes and releases the lock n times. clang's analysis follows a lock
// taken once, not a recursive one, so these steps are kept from it.
void Take(detail::RecursiveLock& lock, int n) KORVANE_NO_THREAD_SAFETY_ANALYSIS {
  for (int i = 0; i < n; ++i) lock.lock();
}
void Release(detail::RecursiveLock& lock, int n) KORVANE_NO_THREAD_SAFETY_ANALYSIS {
  for (int i = 0; i < n; ++i) lock.unlock();
}

TEST(RecursiveLockTest, ContendedTakesExcludeEachOther) {
  constexpr int kThreads = 4, kTakes = 20000;
  detail::RecursiveLock lock;
  long counter = 0;
  std::packaged_task<void()> task([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kTakes; ++i) {
          Take(lock, 2);
          ++counter;
          Release(lock, 2);
        }
      });
    }
    for (std::thread& th : threads) th.join();
  });
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  FinishOrAbort(done, 60s);
  runner.join();
  EXPECT_EQ(counter, long{kThreads} * kTakes);
}

// A thread that finds the lock held long enough to go to sleep is woken when
// it is released; and a lock taken n times is free only after n releases.
TEST(RecursiveLockTest, SleepingWaiterIsWokenAfterTheLastRelease) {
  constexpr int kDepth = 1000;
  detail::RecursiveLock lock;
  Take(lock, kDepth);
  std::atomic<bool> acquired{false};
  std::promise<void> acquired_once;
  std::future<void> done = acquired_once.get_future();
  std::thread waiter([&] {
    Take(lock, 1);
    acquired.store(true);
    Release(lock, 1);
    acquired_once.set_value();
  });
  // Long past the waiter's spinning: it sleeps now.
  std::this_thread::sleep_for(50ms);
  Release(lock, kDepth - 1);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(acquired.load()) << "the lock was free before its last release";
  Release(lock, 1);
  FinishOrAbort(done, 30s);
  waiter.join();
  EXPECT_TRUE(acquired.load());
}

}  // namespace
}  // namespace Korvane
