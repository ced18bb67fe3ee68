// The log writer as korvane_log_bench sets it up: an owner, one or more
// subscribers that read each line, and the 16-thread share case.
#ifndef KORVANE_BENCH_LOGWRITERSETUP_H_
#define KORVANE_BENCH_LOGWRITERSETUP_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "Korvane/Log.h"

namespace bench {

using Korvane::cLog;
using Korvane::eventArgsLog;
using Korvane::eventHandlerLog;
using Korvane::Object;
using Korvane::String;

inline constexpr std::uint32_t kInfo = 0x1u;
inline constexpr std::uint32_t kDebug = 0x2u;

// A host process has threads; libstdc++ makes shared_ptr counting
// non-atomic in a process that never had one, which would flatter the
// single-threaded runs. One short-lived thread at start-up makes every run
// of a program including this pay what a real host pays.
inline const bool kProcessHasHadAThread = [] {
  std::thread([] {}).join();
  return true;
}();

inline constexpr char16_t kText[] = u"connection to server 10.1.2.30 accepted.";
inline constexpr char kNative[] = "connection to server 10.1.2.30 accepted.";
static_assert(sizeof kNative == 40 + 1 && sizeof kText == sizeof kNative * 2);
inline constexpr std::size_t kLongLength = 10240;

// --- Korvane side ----------------------------------------------------------

class Owner : public Object {
 public:
  [[nodiscard]] String ToString() const override { return name_; }

 private:
  String name_{u"owner"};
};

// Reads each record's line.
class Subscriber : public Object {
 public:
  void OnLog(const std::shared_ptr<Object>& sender, const std::shared_ptr<eventArgsLog>& e) {
    benchmark::DoNotOptimize(sender.get());
    const String& line = e->get_message();
    benchmark::DoNotOptimize(line.Data());
    benchmark::DoNotOptimize(line.Length());
  }
};

// A writer accepting kInfo only, with time display on, an owner and
// `subscribers` subscribers.
inline std::shared_ptr<cLog> MakeWriter(int subscribers) {
  auto log = std::make_shared<cLog>(kInfo, true);
  log->set_owner(std::make_shared<Owner>());
  for (int i = 0; i < subscribers; ++i) {
    auto sub = std::make_shared<Subscriber>();
    log->add__event_log(eventHandlerLog(sub, &Subscriber::OnLog));
  }
  return log;
}

// One writer for all threads of a run (static, so the threads share it).
inline cLog& SharedWriter() {
  static const std::shared_ptr<cLog> log = MakeWriter(1);
  return *log;
}

// 16 threads write for kShareWindow each iteration; the time is the window
// over all their writes, the counters the fewest and most writes of one
// thread in the last window.
inline constexpr int kShareThreads = 16;
inline constexpr auto kShareWindow = std::chrono::milliseconds(50);

template <class Write>
void WriteShare(benchmark::State& state, Write write) {
  std::int64_t fewest = 0, most = 0;
  for (auto _ : state) {
    std::atomic<bool> go{false}, stop{false};
    std::vector<std::int64_t> counts(kShareThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kShareThreads; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        std::int64_t n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
          write();
          ++n;
        }
        counts[static_cast<std::size_t>(t)] = n;
      });
    }
    const auto start = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(kShareWindow);
    stop.store(true, std::memory_order_relaxed);
    for (std::thread& thread : threads) thread.join();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    std::int64_t writes = 0;
    for (const std::int64_t n : counts) writes += n;
    fewest = *std::min_element(counts.begin(), counts.end());
    most = *std::max_element(counts.begin(), counts.end());
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count() /
                           static_cast<double>(std::max<std::int64_t>(writes, 1)));
  }
  state.counters["writes_min"] = static_cast<double>(fewest);
  state.counters["writes_max"] = static_cast<double>(most);
}

}  // namespace bench

#endif  // KORVANE_BENCH_LOGWRITERSETUP_H_
