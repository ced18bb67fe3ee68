// FieldGuard: the lock that guards one tree node's key, tag and collection
// fields, a one-byte spin lock.
//
// Why not std::mutex: the lock is only ever held to copy or swap one to
// three fields (never while anything is released, which could run
// arbitrary destructors), so a waiter spins with yields; it takes one byte
// of every node where std::mutex takes 40, and get_key under it is timed
// beside get_key under std::mutex, on one thread and on four, by the GetKey
// benchmarks in bench/tree_primitives_bench.cpp. It carries
// ThreadSanitizer's mutex annotations, so races and lock-order inversions
// through it are reported as for a standard mutex.
#ifndef KORVANE_SRC_TREE_NODEFIELDGUARD_H_
#define KORVANE_SRC_TREE_NODEFIELDGUARD_H_

#include <atomic>
#include <thread>

#include "Korvane/internal/ThreadAnnotations.h"

namespace Korvane::detail {

// Holds `flag` (clear: free, set: held) for its lifetime. Not recursive.
class FieldGuard {
 public:
  explicit FieldGuard(std::atomic_flag& flag) noexcept : flag_(flag) {
    KORVANE_TSAN_MUTEX_PRE_LOCK(&flag_, 0);
    while (flag_.test_and_set(std::memory_order_acquire)) {
      while (flag_.test(std::memory_order_relaxed)) std::this_thread::yield();
    }
    KORVANE_TSAN_MUTEX_POST_LOCK(&flag_, 0, 0);
  }
  ~FieldGuard() {
    KORVANE_TSAN_MUTEX_PRE_UNLOCK(&flag_, 0);
    flag_.clear(std::memory_order_release);
    KORVANE_TSAN_MUTEX_POST_UNLOCK(&flag_, 0);
  }

  FieldGuard(const FieldGuard&) = delete;
  FieldGuard& operator=(const FieldGuard&) = delete;

 private:
  std::atomic_flag& flag_;
};

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_TREE_NODEFIELDGUARD_H_
