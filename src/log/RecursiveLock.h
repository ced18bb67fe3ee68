// The log writer's recursive lock. Internal to the library.
#ifndef KORVANE_SRC_LOG_RECURSIVELOCK_H_
#define KORVANE_SRC_LOG_RECURSIVELOCK_H_

#include <atomic>
#include <cstdint>

#include "Korvane/internal/ThreadAnnotations.h"

namespace Korvane::detail {

// A nonzero number that differs between threads alive at the same time:
// the thread pointer where the compiler can read it in place (GCC and clang
// on x86-64 and AArch64), else the address of a thread-local object.
[[nodiscard]] inline std::uintptr_t ThreadTag() noexcept {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
  return reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer());
#else
  thread_local const char tag = 0;
  return reinterpret_cast<std::uintptr_t>(&tag);
#endif
}

// A recursive lock: the thread that holds it may take it again, and must
// release it once per take. A thread that finds it held spins for a short
// while (a write holds it for well under a microsecond) and then sleeps on
// a futex until it is released. Taking it never fails and never allocates.
//
// Most code should use std::recursive_mutex. This one exists because an
// accepted write takes two recursive locks, and with this lock in place of
// std::recursive_mutex the enabled text write took about 15% less time
// alone and about 40% less with 4 threads on one writer (korvane_log_bench,
// built once with each lock; RecursiveLock*/Korvane beside
// RecursiveLock*/StdRecursiveMutex in korvane_log_primitives_bench measure
// the lock by itself: a take and release costs about a quarter).
// ThreadSanitizer sees it as a mutex.
class KORVANE_CAPABILITY("mutex") RecursiveLock {
 public:
  RecursiveLock() noexcept { KORVANE_TSAN_MUTEX_CREATE(this, 0); }
  ~RecursiveLock() { KORVANE_TSAN_MUTEX_DESTROY(this, 0); }
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void lock() noexcept KORVANE_ACQUIRE() {
    KORVANE_TSAN_MUTEX_PRE_LOCK(this, 0);
    const std::uintptr_t me = ThreadTag();
    // Only this thread ever stores its own tag, so seeing it means holding.
    if (owner_.load(std::memory_order_relaxed) == me) {
      ++depth_;
    } else {
      std::uint32_t expected = kFree;
      if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
        LockContended();
      }
      owner_.store(me, std::memory_order_relaxed);
      depth_ = 1;
    }
    KORVANE_TSAN_MUTEX_POST_LOCK(this, 0, 0);
  }
  // Call only from the holding thread.
  void unlock() noexcept KORVANE_RELEASE() {
    KORVANE_TSAN_MUTEX_PRE_UNLOCK(this, 0);
    if (--depth_ == 0) {
      owner_.store(0, std::memory_order_relaxed);
      if (state_.exchange(kFree, std::memory_order_release) == kWaitedFor) WakeOne();
    }
    KORVANE_TSAN_MUTEX_POST_UNLOCK(this, 0);
  }

 private:
  static constexpr std::uint32_t kFree = 0, kHeld = 1, kWaitedFor = 2;
  void LockContended() noexcept;
  void WakeOne() noexcept;

  std::atomic<std::uint32_t> state_{kFree};
  std::atomic<std::uintptr_t> owner_{0};  // the holder's ThreadTag(), 0 when free
  std::uint32_t depth_ = 0;               // takes by the holder; touched by the holder only
};

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_LOG_RECURSIVELOCK_H_
