#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {

thread_local std::size_t t_allocations = 0;
thread_local long t_fail_after = -1;  // -1: never fail

void* Allocate(std::size_t size) {
  if (t_fail_after >= 0) {
    if (t_fail_after == 0) throw std::bad_alloc();
    --t_fail_after;
  }
  ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace Korvane::testing {

std::size_t ThreadAllocations() noexcept { return t_allocations; }

FailAllocations::FailAllocations(std::size_t after) noexcept {
  t_fail_after = static_cast<long>(after);
}
FailAllocations::~FailAllocations() { t_fail_after = -1; }

}  // namespace Korvane::testing

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The non-throwing forms (std::stable_sort's buffer, for one) count and fail
// alike, answering a failure with nullptr.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
