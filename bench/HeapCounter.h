// Counts the heap blocks and bytes the calling thread asks for, for the
// benchmark programs' "allocs" and "bytes" counters and their memory cases.
//
// Each benchmark program is built twice from the same objects (see
// CMakeLists.txt): `<name>` with HeapCounterOff.cpp, where the functions
// below count nothing and report no counter, is the one whose times count;
// `<name>_counted` with HeapCounter.cpp counts. The counting wrappers add a
// few nanoseconds to every allocation, so they would charge a side that
// allocates for its own measurement: bench/compare takes the times from the
// first program and the counts from the second, and prints both.
//
// HeapCounter.cpp puts counting wrappers in front of the C library's
// allocator (malloc, calloc, realloc, free and the aligned forms), so every
// allocation of the process is seen: operator new (which calls malloc),
// ICU's and spdlog's buffers, getaddrinfo's answers. "allocs" and "bytes"
// count blocks with the size asked for; the memory cases count what stays
// allocated (blocks made minus blocks freed, in the allocator's usable
// sizes). The counts are per thread. The wrappers stand in for the
// sanitizers' own, so the benchmark programs are for plain builds only
// (the bench preset).
#ifndef KORVANE_BENCH_HEAPCOUNTER_H_
#define KORVANE_BENCH_HEAPCOUNTER_H_

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace Korvane::bench {

struct HeapTally {
  std::uint64_t blocks = 0;      // blocks asked for
  std::uint64_t bytes = 0;       // bytes asked for
  std::int64_t live_blocks = 0;  // blocks made minus blocks freed
  std::int64_t live_bytes = 0;   // their usable sizes, the same way
};

// True in the counting build (HeapCounter.cpp), false in the timing one.
[[nodiscard]] bool HeapCounted() noexcept;

// What this thread has allocated so far (all zero in the timing build).
[[nodiscard]] HeapTally ThreadHeap() noexcept;

// What this thread asks for while the object lives, leaving out what it
// asks for between Pause() and Resume() (the untimed part of an iteration).
class HeapScope {
 public:
  HeapScope() noexcept : start_(ThreadHeap()) {}
  void Pause() noexcept { paused_at_ = ThreadHeap(); }
  void Resume() noexcept {
    const HeapTally now = ThreadHeap();
    left_out_blocks_ += now.blocks - paused_at_.blocks;
    left_out_bytes_ += now.bytes - paused_at_.bytes;
  }
  [[nodiscard]] std::uint64_t Blocks() const noexcept {
    return ThreadHeap().blocks - start_.blocks - left_out_blocks_;
  }
  [[nodiscard]] std::uint64_t Bytes() const noexcept {
    return ThreadHeap().bytes - start_.bytes - left_out_bytes_;
  }

 private:
  HeapTally start_;
  HeapTally paused_at_;
  std::uint64_t left_out_blocks_ = 0;
  std::uint64_t left_out_bytes_ = 0;
};

// Sets the counters "allocs" and "bytes" to what `scope` saw per operation,
// where an iteration makes `operations` of them (summed over the threads of
// a multi-threaded run, then divided by all their iterations). Sets nothing
// in the timing build.
void ReportHeap(benchmark::State& state, const HeapScope& scope, std::int64_t operations = 1);

// A memory case: each iteration makes a batch of objects with `make()` and
// keeps them; the counters "heap_bytes" and "heap_blocks" are what stays
// allocated per object (usable sizes), the batch's vector left out. The
// timing build runs the case and reports no counter.
template <class Make>
void MeasureFootprint(benchmark::State& state, Make make) {
  constexpr int kBatch = 64;
  std::vector<decltype(make())> kept;
  kept.reserve(kBatch);
  std::int64_t bytes = 0, blocks = 0;
  for (auto _ : state) {
    const HeapTally before = ThreadHeap();
    for (int i = 0; i < kBatch; ++i) kept.push_back(make());
    const HeapTally after = ThreadHeap();
    bytes += after.live_bytes - before.live_bytes;
    blocks += after.live_blocks - before.live_blocks;
    benchmark::DoNotOptimize(kept.data());
    kept.clear();
  }
  if (!HeapCounted()) return;
  const double objects = static_cast<double>(state.iterations()) * kBatch;
  state.counters["heap_bytes"] = benchmark::Counter(static_cast<double>(bytes) / objects);
  state.counters["heap_blocks"] = benchmark::Counter(static_cast<double>(blocks) / objects);
}

}  // namespace Korvane::bench

#endif  // KORVANE_BENCH_HEAPCOUNTER_H_
