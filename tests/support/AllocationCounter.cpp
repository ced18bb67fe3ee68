/*
 * Routes the operators new and delete defined below through one pair of functions that count
 * allocations, track live bytes and refuse chosen requests. A guard object's constructor installs
 * a plan for the calling thread, Allocate consults it before touching malloc, and the destructor
 * switches it off. Plans and allocation counts belong to a thread, while the live byte total is
 * shared by all threads.
 */
#include "AllocationCounter.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();

// Which of this thread's allocations are refused, by position (0 = the
// first asked for while the plan is active): those from `first` to `last`
// (kNever as `first`: none; as `last`: every later one), and those below 64
// whose bit is set in `pattern`.
struct Plan {
  bool active = false;
  std::size_t seen = 0;  // allocations asked for while active
  std::size_t first = kNever;
  std::size_t last = kNever;
  std::uint64_t pattern = 0;
  bool reached = false;  // an allocation was refused
};

thread_local std::size_t t_allocations = 0;
thread_local Plan t_plan;
// Atomic and shared because a block may be freed on another thread than the one that allocated it.
std::atomic<std::size_t> g_live_bytes{0};

// Overwrites the whole plan, so positions restart at 0 and an earlier plan is not restored
// afterwards.
void Start(std::size_t first, std::size_t last, std::uint64_t pattern) noexcept {
  t_plan = Plan{true, 0, first, last, pattern, false};
}

bool Refused() noexcept {
  if (!t_plan.active) return false;
  // Refused requests take a position too: with `first` and `last` both 2, the third request fails
  // and the fourth succeeds.
  const std::size_t n = t_plan.seen++;
  const bool in_range = t_plan.first != kNever && n >= t_plan.first && n <= t_plan.last;
  // The bound comes first because shifting a 64-bit value by 64 or more is undefined.
  const bool in_pattern = n < 64 && ((t_plan.pattern >> n) & 1u) != 0;
  if (in_range || in_pattern) t_plan.reached = true;
  return in_range || in_pattern;
}

void* Allocate(std::size_t size) {
  if (Refused()) throw std::bad_alloc();
  ++t_allocations;
  // malloc(0) may return null, which would look like exhaustion, so one byte is requested instead.
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    // Free subtracts this same measure, so the total balances without storing sizes.
    g_live_bytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
    return p;
  }
  throw std::bad_alloc();
}

void Free(void* p) noexcept {
  if (p == nullptr) return;
  g_live_bytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

namespace Korvane::testing {

std::size_t ThreadAllocations() noexcept { return t_allocations; }

FailAllocations::FailAllocations(std::size_t after) noexcept { Start(after, kNever, 0); }
FailAllocations::~FailAllocations() { t_plan.active = false; }

FailAllocationsMatching::FailAllocationsMatching(std::uint64_t pattern) noexcept {
  Start(kNever, kNever, pattern);
}
FailAllocationsMatching::~FailAllocationsMatching() { t_plan.active = false; }

RefuseAllocations::RefuseAllocations(std::size_t k, Refuse mode) noexcept {
  // `k` counts from 1: 3 refuses position 2, and 0 wraps to kNever, which refuses nothing.
  Start(k - 1, mode == Refuse::kOnlyTheKth ? k - 1 : kNever, 0);
}
RefuseAllocations::~RefuseAllocations() { t_plan.active = false; }
bool RefuseAllocations::Reached() const noexcept { return t_plan.reached; }

std::size_t LiveBytes() noexcept { return g_live_bytes.load(std::memory_order_relaxed); }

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
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
