#include <atomic>
#include <cstdint>

#include "log/RecursiveLock.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace Korvane::detail {
namespace {

// About 25 microseconds of pauses here: several writes by other threads,
// so four threads sharing one writer seldom sleep, yet a waiter behind a
// slow subscriber soon goes to sleep instead. (Measured with
// korvane_log_bench: 50 and 200 spins did no better, 4000 worse.)
constexpr int kSpins = 1000;

inline void Relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

#if defined(__linux__)
// The futex word is the atomic's own storage (a lock-free 32-bit atomic is
// laid out as its value).
std::uint32_t* Word(std::atomic<std::uint32_t>& a) noexcept {
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                std::atomic<std::uint32_t>::is_always_lock_free);
  return reinterpret_cast<std::uint32_t*>(&a);
}
#endif

}  // namespace

// The classic three-state futex lock: a sleeper first marks the lock as
// waited for, so the releasing thread knows to wake one.
void RecursiveLock::LockContended() noexcept {
  for (int i = 0; i < kSpins; ++i) {
    Relax();
    if (state_.load(std::memory_order_relaxed) == kFree) {
      std::uint32_t expected = kFree;
      if (state_.compare_exchange_weak(expected, kHeld, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        return;
      }
    }
  }
  while (state_.exchange(kWaitedFor, std::memory_order_acquire) != kFree) {
#if defined(__linux__)
    // Returns at once when the word is no longer kWaitedFor; spurious
    // returns are harmless, the loop tests again.
    syscall(SYS_futex, Word(state_), FUTEX_WAIT_PRIVATE, kWaitedFor, nullptr, nullptr, 0);
#else
    state_.wait(kWaitedFor, std::memory_order_relaxed);
#endif
  }
}

void RecursiveLock::WakeOne() noexcept {
#if defined(__linux__)
  syscall(SYS_futex, Word(state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#else
  state_.notify_one();
#endif
}

}  // namespace Korvane::detail
