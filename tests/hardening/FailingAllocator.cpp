/*
 * Replaces the global operator new and delete with forms built on malloc and free, so that a
 * per-thread plan can turn a chosen request into std::bad_alloc. The nothrow forms are counted
 * too, but turn the exception into a null return. A RefuseAllocations object installs the plan
 * when made and stops the counting when destroyed.
 */
#include "FailingAllocator.h"

#include <cstdlib>
#include <new>

namespace {

struct Plan {
  bool active = false;
  std::size_t seen = 0;  // allocations asked for while active
  std::size_t k = 0;
  Korvane::testing::Refuse mode = Korvane::testing::Refuse::kOnlyTheKth;
  bool reached = false;
};

thread_local Plan t_plan;

void* Allocate(std::size_t size) {
  if (t_plan.active) {
    const std::size_t n = ++t_plan.seen;
    // With k = 3, request 3 fails in both modes and request 4 only under kTheKthAndLater.
    const bool refuse =
        n == t_plan.k || (n > t_plan.k && t_plan.mode == Korvane::testing::Refuse::kTheKthAndLater);
    if (refuse) {
      t_plan.reached = true;
      throw std::bad_alloc();
    }
  }
  // malloc(0) may return null, which would look like exhausted memory, so one byte is asked for.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace Korvane::testing {

RefuseAllocations::RefuseAllocations(std::size_t k, Refuse mode) noexcept {
  // This overwrites the thread's whole plan, so two of these objects must not overlap on one
  // thread.
  t_plan = Plan{true, 0, k, mode, false};
}
RefuseAllocations::~RefuseAllocations() { t_plan.active = false; }
bool RefuseAllocations::Reached() const noexcept { return t_plan.reached; }

}  // namespace Korvane::testing

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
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
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
