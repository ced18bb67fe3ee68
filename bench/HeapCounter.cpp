#include "HeapCounter.h"

#include <malloc.h>

#include <cerrno>
#include <cstddef>

// glibc's own entry points, which its malloc family forwards to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

// Plain thread-local integers: the main program's TLS needs no allocation,
// so the wrappers below may touch them from the first allocation on.
thread_local Korvane::bench::HeapTally t_heap;

void* Made(void* block, std::size_t size) noexcept {
  ++t_heap.blocks;
  t_heap.bytes += size;
  if (block != nullptr) {
    ++t_heap.live_blocks;
    t_heap.live_bytes += static_cast<std::int64_t>(malloc_usable_size(block));
  }
  return block;
}

void Freed(void* block) noexcept {
  if (block == nullptr) return;
  --t_heap.live_blocks;
  t_heap.live_bytes -= static_cast<std::int64_t>(malloc_usable_size(block));
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return Made(__libc_malloc(size), size); }

void* calloc(std::size_t count, std::size_t size) {
  return Made(__libc_calloc(count, size), count * size);
}

// A resize counts as a new block of the new size, as a copy would.
void* realloc(void* block, std::size_t size) {
  if (block == nullptr) return malloc(size);
  const auto old_size = static_cast<std::int64_t>(malloc_usable_size(block));
  void* moved = __libc_realloc(block, size);
  if (moved == nullptr) return size == 0 ? Made(nullptr, 0) : nullptr;  // size 0 freed it
  t_heap.live_bytes -= old_size;
  --t_heap.live_blocks;
  return Made(moved, size);
}

void free(void* block) {
  Freed(block);
  __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) {
  return Made(__libc_memalign(alignment, size), size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return Made(__libc_memalign(alignment, size), size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = Made(__libc_memalign(alignment, size), size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

}  // extern "C"

namespace Korvane::bench {

bool HeapCounted() noexcept { return true; }

HeapTally ThreadHeap() noexcept { return t_heap; }

void ReportHeap(benchmark::State& state, const HeapScope& scope, std::int64_t operations) {
  const auto ops = static_cast<double>(operations);
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(scope.Blocks()) / ops,
                                                benchmark::Counter::kAvgIterations);
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(scope.Bytes()) / ops,
                                               benchmark::Counter::kAvgIterations);
}

}  // namespace Korvane::bench
