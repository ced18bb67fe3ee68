// The log writer's hand-made building blocks, each beside its standard form.
//
// - RecursiveLock: the writer's recursive lock against std::recursive_mutex,
//   taken once (as a write takes each of its two locks), and taken twice and released twice (a
//   nested take, as writeString and a subscriber's nested write make), uncontended and with 4
//   threads.
// The same lock inside the write a user makes is measured by
// korvane_log_bench (its enabled writes), built once with each lock.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>
#include <thread>

#include "log/RecursiveLock.h"

namespace {

// shared_ptr counting is atomic only once the process has had a thread.
const bool kProcessHasHadAThread = [] {
  std::thread([] {}).join();
  return true;
}();

// --- RecursiveLock ----------------------------------------------------------------

template <class Lock>
void TakeOnce(benchmark::State& state) {
  static Lock lock;
  static std::uint64_t guarded = 0;
  for (auto _ : state) {
    lock.lock();
    benchmark::DoNotOptimize(++guarded);
    lock.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(TakeOnce<Korvane::detail::RecursiveLock>)->Name("RecursiveLockOnce/Korvane");
BENCHMARK(TakeOnce<std::recursive_mutex>)->Name("RecursiveLockOnce/StdRecursiveMutex");

template <class Lock>
void TakeTwice(benchmark::State& state) {
  static Lock lock;
  static std::uint64_t guarded = 0;
  for (auto _ : state) {
    lock.lock();
    lock.lock();
    benchmark::DoNotOptimize(++guarded);
    lock.unlock();
    lock.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(TakeTwice<Korvane::detail::RecursiveLock>)->Name("RecursiveLock/Korvane");
BENCHMARK(TakeTwice<std::recursive_mutex>)->Name("RecursiveLock/StdRecursiveMutex");
BENCHMARK(TakeTwice<Korvane::detail::RecursiveLock>)
    ->Name("RecursiveLock4Threads/Korvane")
    ->Threads(4)
    ->UseRealTime();
BENCHMARK(TakeTwice<std::recursive_mutex>)
    ->Name("RecursiveLock4Threads/StdRecursiveMutex")
    ->Threads(4)
    ->UseRealTime();

}  // namespace
