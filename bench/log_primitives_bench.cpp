// The log writer's building blocks, each beside its standard form.
//
// Pairs, each measured alone (uncontended, and with 4 threads for locks):
// - RecursiveLock: the writer's recursive lock against std::recursive_mutex,
//   taken twice and released twice, as an accepted write takes its two;
// - OwnerSlot: reading the shared owner reference through detail::SharedSlot
//   against a std::mutex beside a std::shared_ptr;
// - LiteralLength: the length of a literal up to its first U+0000 through
//   detail::Utf16Length against std::u16string_view::find;
// - SenderReference: shared_from_this() (what a cached sender takes) against
//   SelfReference() (what an uncached one takes);
// - DispatchList: walking the subscriber list in place against walking a
//   local copy of it (one reference-count step each way).
// The same pieces inside the write a user makes are measured by
// korvane_log_bench (EnabledWrite), built once with each form.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "Korvane/Log.h"

namespace {

using Korvane::Object;

// shared_ptr counting is atomic only once the process has had a thread.
const bool kProcessHasHadAThread = [] {
  std::thread([] {}).join();
  return true;
}();

// --- RecursiveLock ----------------------------------------------------------------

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

// --- OwnerSlot --------------------------------------------------------------------

class MutexSlot {
 public:
  std::shared_ptr<Object> Load() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }
  void Store(std::shared_ptr<Object> value) {
    std::lock_guard<std::mutex> lock(mutex_);
    value_.swap(value);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Object> value_;
};

template <class Slot>
void LoadOwner(benchmark::State& state) {
  static Slot slot;
  if (state.thread_index() == 0) slot.Store(std::make_shared<Object>());
  for (auto _ : state) benchmark::DoNotOptimize(slot.Load());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LoadOwner<Korvane::detail::SharedSlot>)->Name("OwnerSlot/Korvane");
BENCHMARK(LoadOwner<MutexSlot>)->Name("OwnerSlot/StdMutex");
BENCHMARK(LoadOwner<Korvane::detail::SharedSlot>)
    ->Name("OwnerSlot4Threads/Korvane")
    ->Threads(4)
    ->UseRealTime();
BENCHMARK(LoadOwner<MutexSlot>)->Name("OwnerSlot4Threads/StdMutex")->Threads(4)->UseRealTime();

// --- LiteralLength ----------------------------------------------------------------

constexpr char16_t kLiteral[] = u"connection to the server was accepted";

void LiteralLengthKorvane(benchmark::State& state) {
  const char16_t* text = kLiteral;
  for (auto _ : state) {
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(Korvane::detail::Utf16Length(text, std::size(kLiteral)));
  }
}
BENCHMARK(LiteralLengthKorvane)->Name("LiteralLength/Korvane");

void LiteralLengthFind(benchmark::State& state) {
  const char16_t* text = kLiteral;
  for (auto _ : state) {
    benchmark::DoNotOptimize(text);
    const std::u16string_view all(text, std::size(kLiteral));
    benchmark::DoNotOptimize(std::min(all.find(u'\0'), all.size()));
  }
}
BENCHMARK(LiteralLengthFind)->Name("LiteralLength/StdFind");

// --- SenderReference --------------------------------------------------------------

void SenderShared(benchmark::State& state) {
  const auto object = std::make_shared<Object>();
  for (auto _ : state) benchmark::DoNotOptimize(object->shared_from_this());
}
BENCHMARK(SenderShared)->Name("SenderReference/Korvane");

void SenderSelf(benchmark::State& state) {
  const auto object = std::make_shared<Object>();
  for (auto _ : state) benchmark::DoNotOptimize(object->SelfReference());
}
BENCHMARK(SenderSelf)->Name("SenderReference/StdSelfReference");

// --- DispatchList -----------------------------------------------------------------

void Nothing(const std::shared_ptr<Object>&, const std::shared_ptr<Korvane::eventArgsLog>&) {}

Korvane::InvocationList<Korvane::eventHandlerLog> OneEntryList() {
  return Korvane::InvocationList<Korvane::eventHandlerLog>::Combine({}, &Nothing);
}

void WalkInPlace(benchmark::State& state) {
  const auto list = OneEntryList();
  const std::shared_ptr<Object> sender;
  const std::shared_ptr<Korvane::eventArgsLog> record;
  for (auto _ : state) {
    const auto* entries = &list[0];
    for (std::size_t i = 0, n = list.Count(); i < n; ++i) entries[i](sender, record);
  }
}
BENCHMARK(WalkInPlace)->Name("DispatchList/Korvane");

void WalkCopy(benchmark::State& state) {
  const auto list = OneEntryList();
  const std::shared_ptr<Object> sender;
  const std::shared_ptr<Korvane::eventArgsLog> record;
  for (auto _ : state) {
    const auto walked = list;
    walked.Invoke(sender, record);
  }
}
BENCHMARK(WalkCopy)->Name("DispatchList/StdCopy");

}  // namespace
