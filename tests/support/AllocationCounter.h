// Counts the heap allocations made by the calling thread, and can make the
// next allocations fail, for tests of allocation behaviour. Link
// AllocationCounter.cpp into the test program (it replaces operator new).
#ifndef KORVANE_TESTS_SUPPORT_ALLOCATIONCOUNTER_H_
#define KORVANE_TESTS_SUPPORT_ALLOCATIONCOUNTER_H_

#include <cstddef>
#include <cstdint>

namespace Korvane::testing {

// Allocations through operator new made by this thread so far.
std::size_t ThreadAllocations() noexcept;

// Counts the allocations this thread makes while the object lives.
class AllocationScope {
 public:
  AllocationScope() noexcept : start_(ThreadAllocations()) {}
  [[nodiscard]] std::size_t Count() const noexcept { return ThreadAllocations() - start_; }

 private:
  std::size_t start_;
};

// While the object lives, the `after`-th and later allocations of this
// thread through operator new throw std::bad_alloc (after = 0: the next one).
class FailAllocations {
 public:
  explicit FailAllocations(std::size_t after = 0) noexcept;
  ~FailAllocations();
  FailAllocations(const FailAllocations&) = delete;
  FailAllocations& operator=(const FailAllocations&) = delete;
};

// While the object lives, this thread's allocations through operator new
// whose position (0 = the next one) has its bit set in `pattern` throw
// std::bad_alloc; positions 64 and later succeed. For failures that come
// and go (the first fails, the second succeeds, the third fails...).
class FailAllocationsMatching {
 public:
  explicit FailAllocationsMatching(std::uint64_t pattern) noexcept;
  ~FailAllocationsMatching();
  FailAllocationsMatching(const FailAllocationsMatching&) = delete;
  FailAllocationsMatching& operator=(const FailAllocationsMatching&) = delete;
};

// Bytes allocated through operator new by all threads and not yet freed
// (as malloc_usable_size counts them).
std::size_t LiveBytes() noexcept;

}  // namespace Korvane::testing

#endif  // KORVANE_TESTS_SUPPORT_ALLOCATIONCOUNTER_H_
