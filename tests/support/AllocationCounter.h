// The tests' one allocation hook: counts the heap allocations made through
// operator new (by the calling thread, and the bytes live in the whole
// process), and makes chosen allocations of the calling thread throw
// std::bad_alloc, for tests of allocation behaviour and the
// allocation-failure sweep. Other threads allocate normally. Link
// AllocationCounter.cpp into the test program (it replaces operator new and
// operator delete).
//
// Refusals do not nest: each scope below starts counting this thread's
// allocations afresh, replaces any refusal in force, and ends refusing when
// it goes.
#ifndef KORVANE_TESTS_SUPPORT_ALLOCATIONCOUNTER_H_
#define KORVANE_TESTS_SUPPORT_ALLOCATIONCOUNTER_H_

#include <cxxabi.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "Korvane/runtime/Exception.h"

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

enum class Refuse {
  kOnlyTheKth,     // the k-th allocation fails, the ones after it succeed
  kTheKthAndLater  // the k-th allocation and every later one fail
};

// While the object lives, this thread's allocations through operator new
// are counted from 1, and the `k`-th (k >= 1) is refused as `mode` says.
class RefuseAllocations {
 public:
  RefuseAllocations(std::size_t k, Refuse mode) noexcept;
  ~RefuseAllocations();
  RefuseAllocations(const RefuseAllocations&) = delete;
  RefuseAllocations& operator=(const RefuseAllocations&) = delete;

  // True once an allocation has been refused.
  [[nodiscard]] bool Reached() const noexcept;
};

// Bytes allocated through operator new by all threads and not yet freed
// (as malloc_usable_size counts them).
std::size_t LiveBytes() noexcept;

// Runs `f` while the `after`-th and later allocations of this thread fail
// (as FailAllocations), and names what it raised: "OutOfMemoryException",
// "std::bad_alloc", "something else", or "nothing". The failure scope ends
// before anything here allocates.
template <class F>
std::string RaisedUnderFailure(std::size_t after, F&& f) {
  try {
    const FailAllocations fail(after);
    f();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const OutOfMemoryException&) {
    return "OutOfMemoryException";
  } catch (const std::bad_alloc&) {
    return "std::bad_alloc";
  } catch (...) {
    return "something else";
  }
  return "nothing";
}

}  // namespace Korvane::testing

#endif  // KORVANE_TESTS_SUPPORT_ALLOCATIONCOUNTER_H_
