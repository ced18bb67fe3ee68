#include "AllocationCounter.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

thread_local std::size_t t_allocations = 0;
thread_local long t_fail_after = -1;  // -1: never fail
thread_local std::uint64_t t_fail_pattern = 0;
thread_local int t_pattern_position = -1;  // -1: no pattern
std::atomic<std::size_t> g_live_bytes{0};

bool PatternFails() noexcept {
  if (t_pattern_position < 0 || t_pattern_position >= 64) return false;
  return ((t_fail_pattern >> t_pattern_position++) & 1u) != 0;
}

void* Allocate(std::size_t size) {
  if (t_fail_after >= 0) {
    if (t_fail_after == 0) throw std::bad_alloc();
    --t_fail_after;
  }
  if (PatternFails()) throw std::bad_alloc();
  ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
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

FailAllocations::FailAllocations(std::size_t after) noexcept {
  t_fail_after = static_cast<long>(after);
}
FailAllocations::~FailAllocations() { t_fail_after = -1; }

FailAllocationsMatching::FailAllocationsMatching(std::uint64_t pattern) noexcept {
  t_fail_pattern = pattern;
  t_pattern_position = 0;
}
FailAllocationsMatching::~FailAllocationsMatching() { t_pattern_position = -1; }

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
