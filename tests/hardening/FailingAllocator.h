// A replaced operator new for the allocation-failure sweep: it refuses the
// k-th allocation of the calling thread, alone or with every later one, and
// tells whether the refusal was reached. Other threads allocate normally.
// Linked only into the sweep program (FailingAllocator.cpp replaces
// operator new and operator delete).
#ifndef KORVANE_TESTS_HARDENING_FAILINGALLOCATOR_H_
#define KORVANE_TESTS_HARDENING_FAILINGALLOCATOR_H_

#include <cstddef>

namespace Korvane::testing {

enum class Refuse {
  kOnlyTheKth,     // the k-th allocation fails, the ones after it succeed
  kTheKthAndLater  // the k-th allocation and every later one fail
};

// While the object lives, this thread's allocations through operator new
// are counted from 1, and the `k`-th (k >= 1) is refused as `mode` says by
// throwing std::bad_alloc.
class RefuseAllocations {
 public:
  RefuseAllocations(std::size_t k, Refuse mode) noexcept;
  ~RefuseAllocations();
  RefuseAllocations(const RefuseAllocations&) = delete;
  RefuseAllocations& operator=(const RefuseAllocations&) = delete;

  // True once an allocation has been refused.
  [[nodiscard]] bool Reached() const noexcept;
};

}  // namespace Korvane::testing

#endif  // KORVANE_TESTS_HARDENING_FAILINGALLOCATOR_H_
