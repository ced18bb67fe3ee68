// Subscribers choosing what they take, and flood control, beside spdlog.
//
// Pairs (`<Case>/Korvane` beside `<Case>/Spdlog`):
// - FilteredOut: a write the writer accepts but its one subscriber's mask
//   refuses (a StreamSubscriber on standard error taking errors only, given
//   an info line), against spdlog's logger at level info whose one sink (a
//   stderr_sink_mt at level err) refuses the info line. Neither writes a
//   byte; Korvane's writer finds the refusal under its lock, before it
//   composes. FilteredOut/NoSubscriber is the same writer with no
//   subscriber, which composes the line and record as before: what the
//   writer costs when no mask can spare it the work;
// - Summarized: a flood of one 40-character line through a writer into a
//   SummarizingSubscriber (5 s window) in front of a subscriber that reads
//   each line, against spdlog's logger into a dup_filter_sink_mt (5 s) in
//   front of a sink that formats and reads each line. After the first line
//   both leave every record out: spdlog comparing the payload before it
//   formats, Korvane's writer asking the summariser before it composes
//   (each pays a clock read and a lock for it, Korvane's clock the coarse
//   one; Korvane also its writer's lock and the owner's text, which is part
//   of the line compared).
//   Summarized/Handed is the same summariser reached by a plain callback,
//   as one inside a Tee or behind an AsyncSubscriber is: the writer cannot
//   ask it, so it composes each line and its record first.
// Both writers have time display (or a time pattern) and an owner (a logger
// name), as in log_bench.cpp.
#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dup_filter_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "HeapCounter.h"
#include "Korvane/Log.h"
#include "Korvane/SubscriberWrappers.h"
#include "Korvane/Subscribers.h"
#include "SpdlogCallbackSink.h"

namespace {

using Korvane::cLog;
using Korvane::eventArgsLog;
using Korvane::eventHandlerLog;
using Korvane::LogSubscriber;
using Korvane::Object;
using Korvane::StreamSubscriber;
using Korvane::String;
using Korvane::SummarizingSubscriber;
using Korvane::bench::HeapScope;
using Korvane::bench::ReportHeap;

constexpr std::uint32_t kInfo = 0x1u;
constexpr std::uint32_t kError = 0x4u;
constexpr char16_t kText[] = u"connection to server 10.1.2.30 accepted.";
constexpr char kNative[] = "connection to server 10.1.2.30 accepted.";
constexpr const char* kPattern = "%n - %Y/%m/%d %H:%M:%S %e %v";

// As in log_bench.cpp: make shared_ptr counting atomic, as in any host.
const bool kProcessHasHadAThread = [] {
  std::thread([] {}).join();
  return true;
}();

class Owner : public Object {
 public:
  [[nodiscard]] String ToString() const override { return name_; }

 private:
  String name_{u"owner"};
};

// Reads each record's line.
class Consumer final : public LogSubscriber {
 public:
  void OnLog(const std::shared_ptr<Object>& sender,
             const std::shared_ptr<eventArgsLog>& e) override {
    benchmark::DoNotOptimize(sender.get());
    const String& line = e->get_message();
    benchmark::DoNotOptimize(line.Data());
    benchmark::DoNotOptimize(line.Length());
  }
};

std::shared_ptr<cLog> MakeWriter() {
  auto log = std::make_shared<cLog>(kInfo | kError, true);
  log->set_owner(std::make_shared<Owner>());
  return log;
}

std::shared_ptr<spdlog::logger> MakeLogger(spdlog::sink_ptr sink) {
  auto logger = std::make_shared<spdlog::logger>("owner", std::move(sink));
  logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      kPattern, spdlog::pattern_time_type::local, std::string()));
  logger->set_level(spdlog::level::info);
  return logger;
}

template <class Write>
void Run(benchmark::State& state, Write&& write) {
  const HeapScope heap;
  for (auto _ : state) write();
  ReportHeap(state, heap);
  state.SetItemsProcessed(state.iterations());
}

// --- a subscriber that refuses the record ----------------------------------------

void FilteredOutKorvane(benchmark::State& state) {
  const auto console = std::make_shared<StreamSubscriber>(STDERR_FILENO, false, kError);
  const auto log = MakeWriter();
  log->add__event_log(console->Handler());
  Run(state, [&] { benchmark::DoNotOptimize(log->write(kInfo, kText)); });
  log->remove__event_log(console->Handler());
}
BENCHMARK(FilteredOutKorvane)->Name("FilteredOut/Korvane");

void FilteredOutNoSubscriber(benchmark::State& state) {
  const auto log = MakeWriter();
  Run(state, [&] { benchmark::DoNotOptimize(log->write(kInfo, kText)); });
}
BENCHMARK(FilteredOutNoSubscriber)->Name("FilteredOut/NoSubscriber");

void FilteredOutSpdlog(benchmark::State& state) {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_level(spdlog::level::err);
  const auto logger = MakeLogger(std::move(sink));
  Run(state, [&] { logger->info(kNative); });
}
BENCHMARK(FilteredOutSpdlog)->Name("FilteredOut/Spdlog");

// --- a flood of one line -----------------------------------------------------------

void SummarizedKorvane(benchmark::State& state) {
  const auto summarizing = std::make_shared<SummarizingSubscriber>(std::make_shared<Consumer>());
  const auto log = MakeWriter();
  log->add__event_log(summarizing->Handler());
  Run(state, [&] { benchmark::DoNotOptimize(log->write(kInfo, kText)); });
  log->remove__event_log(summarizing->Handler());
  if (summarizing->get_suppressed() + 1 < static_cast<std::uint64_t>(state.iterations())) {
    state.SkipWithError("not summarised");
  }
}
BENCHMARK(SummarizedKorvane)->Name("Summarized/Korvane");

void SummarizedHanded(benchmark::State& state) {
  const auto summarizing = std::make_shared<SummarizingSubscriber>(std::make_shared<Consumer>());
  const auto log = MakeWriter();
  const eventHandlerLog handed(summarizing, &SummarizingSubscriber::OnLog);
  log->add__event_log(handed);
  Run(state, [&] { benchmark::DoNotOptimize(log->write(kInfo, kText)); });
  log->remove__event_log(handed);
  if (summarizing->get_suppressed() + 1 < static_cast<std::uint64_t>(state.iterations())) {
    state.SkipWithError("not summarised");
  }
}
BENCHMARK(SummarizedHanded)->Name("Summarized/Handed");

void SummarizedSpdlog(benchmark::State& state) {
  auto dup = std::make_shared<spdlog::sinks::dup_filter_sink_mt>(std::chrono::seconds(5));
  dup->add_sink(std::make_shared<bench::FormattingCallbackSink<std::mutex>>(&bench::ConsumeLine));
  const auto logger = MakeLogger(std::move(dup));
  Run(state, [&] { logger->info(kNative); });
}
BENCHMARK(SummarizedSpdlog)->Name("Summarized/Spdlog");

}  // namespace
