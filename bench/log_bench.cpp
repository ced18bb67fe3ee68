// The log writer beside spdlog, the logger a user would otherwise pick.
//
// Pairs (`<Case>/Korvane` beside `<Case>/Spdlog`):
// - DisabledWrite: a write to a category the mask filters out, against
//   spdlog's filtered-out `logger.debug` (and `should_log` alone);
// - EnabledWrite/text and /native: a 40-character message, time display on,
//   an owner and one subscriber that reads the line, against a synchronous
//   spdlog logger with the pattern "%n - %Y/%m/%d %H:%M:%S %e %v" and a sink
//   that formats each message into a memory buffer and hands it to a
//   callback (peer Spdlog). Both lines carry the same fields and both
//   callbacks read them. A Korvane subscriber may keep its record, so the
//   writer makes one per write; peer SpdlogKeepable does the same work, its
//   sink copying the line into a shared block the callback could keep;
// - EnabledWrite4Threads: the text write from 4 threads on one writer;
// - WriteShare16Threads: 16 threads writing to one writer for a fixed
//   time; the counters writes_min and writes_max are the fewest and most
//   writes one thread made (how evenly the lock serves them);
// - Subscribers/n: the text write with n subscribers, against a logger
//   whose one sink formats the line once and calls n callbacks (peer
//   Spdlog), and against a logger with n such sinks, each formatting the
//   line again (peer SpdlogSinks);
// - LongWrite/text|native/10240: a 10,240-character message; the text case
//   against spdlog given a std::string (its length known, as a String's
//   is), the native case against spdlog given the same C string (peer
//   Spdlog: both measure its length) and given a std::string (peer
//   SpdlogStdString, what a caller holding one would pass).
// Every case reports the heap blocks and bytes one write asks for (in the
// counted build, see HeapCounter.h). The memory case Memory/LogRecord/40 is
// the heap footprint of one record with a 40-character line made with the
// public constructor, Memory/LogRecord/written that of one the writer makes
// (its line in its own block). GetOwner: the copy of the owner's reference
// that every write makes, under the writer's one-byte spin lock, beside the
// same copy under std::mutex (peer StdMutex); one thread and four.
#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "HeapCounter.h"
#include "Korvane/Log.h"
#include "LogWriterSetup.h"
#include "SpdlogCallbackSink.h"

namespace {

using Korvane::cLog;
using Korvane::eventArgsLog;
using Korvane::eventHandlerLog;
using Korvane::Object;
using Korvane::String;
using Korvane::bench::HeapScope;
using Korvane::bench::ReportHeap;

using bench::kDebug;
using bench::kInfo;
using bench::kLongLength;
using bench::kNative;
using bench::kText;
using bench::MakeWriter;
using bench::SharedWriter;
using bench::WriteShare;

// --- spdlog side -------------------------------------------------------------

using bench::ConsumeKeepableLine;
using bench::ConsumeLine;
using bench::FormattingCallbackSink;
using bench::KeepableCallbackSink;
using LineCallback = FormattingCallbackSink<std::mutex>::Callback;

// Logger "owner" at level info with the sinks `all`, each making the line
// "owner - YYYY/MM/DD hh:mm:ss mmm message" (the Korvane line's fields, in
// its order; no line end).
std::shared_ptr<spdlog::logger> LoggerWith(std::vector<spdlog::sink_ptr> all) {
  auto logger = std::make_shared<spdlog::logger>("owner", all.begin(), all.end());
  logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%n - %Y/%m/%d %H:%M:%S %e %v", spdlog::pattern_time_type::local, std::string()));
  logger->set_level(spdlog::level::info);
  return logger;
}

// One sink that formats the line once and hands it to `callbacks` callbacks.
std::shared_ptr<spdlog::logger> MakeLogger(int callbacks) {
  return LoggerWith({std::make_shared<FormattingCallbackSink<std::mutex>>(
      std::vector<LineCallback>(static_cast<std::size_t>(callbacks), &ConsumeLine))});
}

// `sinks` sinks, each formatting the line again for its one callback.
std::shared_ptr<spdlog::logger> MakeLoggerOfSinks(int sinks) {
  std::vector<spdlog::sink_ptr> all;
  for (int i = 0; i < sinks; ++i) {
    all.push_back(std::make_shared<FormattingCallbackSink<std::mutex>>(&ConsumeLine));
  }
  return LoggerWith(std::move(all));
}

// One sink handing its callback a line it may keep.
std::shared_ptr<spdlog::logger> MakeKeepableLogger() {
  return LoggerWith({std::make_shared<KeepableCallbackSink<std::mutex>>(&ConsumeKeepableLine)});
}

spdlog::logger& SharedLogger() {
  static const std::shared_ptr<spdlog::logger> logger = MakeLogger(1);
  return *logger;
}

// --- disabled writes ---------------------------------------------------------
// Each takes a nanosecond or less, so an iteration makes kPerIteration of
// them, on both sides.

constexpr int kPerIteration = 8;

void DisabledKorvane(benchmark::State& state) {
  const auto owned = MakeWriter(1);
  cLog& log = *owned;
  const HeapScope heap;
  for (auto _ : state) {
    for (int i = 0; i < kPerIteration; ++i) benchmark::DoNotOptimize(log.write(kDebug, kText));
  }
  ReportHeap(state, heap);
  state.SetItemsProcessed(state.iterations() * kPerIteration);
}

void DisabledSpdlog(benchmark::State& state) {
  const auto owned = MakeLogger(1);
  spdlog::logger& logger = *owned;
  const HeapScope heap;
  for (auto _ : state) {
    for (int i = 0; i < kPerIteration; ++i) {
      logger.debug(kNative);
      benchmark::ClobberMemory();
    }
  }
  ReportHeap(state, heap);
  state.SetItemsProcessed(state.iterations() * kPerIteration);
}

void DisabledShouldLog(benchmark::State& state) {
  const auto owned = MakeLogger(1);
  spdlog::logger& logger = *owned;
  const HeapScope heap;
  for (auto _ : state) {
    for (int i = 0; i < kPerIteration; ++i) {
      benchmark::DoNotOptimize(logger.should_log(spdlog::level::debug));
    }
  }
  ReportHeap(state, heap);
  state.SetItemsProcessed(state.iterations() * kPerIteration);
}

BENCHMARK(DisabledKorvane)->Name("DisabledWrite/Korvane");
BENCHMARK(DisabledSpdlog)->Name("DisabledWrite/Spdlog");
BENCHMARK(DisabledShouldLog)->Name("DisabledWrite/SpdlogShouldLog");

// --- enabled writes ----------------------------------------------------------

// `write` is one write through `log` of the message the case is about.
template <class Write>
void KorvaneWrites(benchmark::State& state, cLog& log, Write write) {
  const HeapScope heap;
  for (auto _ : state) benchmark::DoNotOptimize(write(log));
  ReportHeap(state, heap);
  state.SetItemsProcessed(state.iterations());
}

// `Message` is how the case hands its text to spdlog: std::string_view or a
// std::string (the length known), or const char* (spdlog measures the
// length on each call, as Korvane's native write does).
template <class Message = std::string_view>
void SpdlogWrites(benchmark::State& state, spdlog::logger& logger,
                  std::type_identity_t<Message> message) {
  const HeapScope heap;
  for (auto _ : state) {
    logger.info(message);
    benchmark::ClobberMemory();
  }
  ReportHeap(state, heap);
  state.SetItemsProcessed(state.iterations());
}

void EnabledText(benchmark::State& state) {
  const auto log = MakeWriter(1);
  KorvaneWrites(state, *log, [](cLog& l) { return l.write(kInfo, kText); });
}
void EnabledNative(benchmark::State& state) {
  const auto log = MakeWriter(1);
  KorvaneWrites(state, *log, [](cLog& l) { return l.write(kInfo, kNative); });
}
void EnabledSpdlog(benchmark::State& state) {
  const auto logger = MakeLogger(1);
  SpdlogWrites(state, *logger, kNative);
}

void EnabledSpdlogKeepable(benchmark::State& state) {
  const auto logger = MakeKeepableLogger();
  SpdlogWrites(state, *logger, kNative);
}

BENCHMARK(EnabledText)->Name("EnabledWrite/Korvane/text");
BENCHMARK(EnabledSpdlog)->Name("EnabledWrite/Spdlog/text");
BENCHMARK(EnabledSpdlogKeepable)->Name("EnabledWrite/SpdlogKeepable/text");
BENCHMARK(EnabledNative)->Name("EnabledWrite/Korvane/native");
BENCHMARK(EnabledSpdlog)->Name("EnabledWrite/Spdlog/native");
BENCHMARK(EnabledSpdlogKeepable)->Name("EnabledWrite/SpdlogKeepable/native");

// 4 threads on one writer / one logger.
void SharedText(benchmark::State& state) {
  KorvaneWrites(state, SharedWriter(), [](cLog& l) { return l.write(kInfo, kText); });
}
void SharedSpdlog(benchmark::State& state) { SpdlogWrites(state, SharedLogger(), kNative); }

BENCHMARK(SharedText)->Name("EnabledWrite4Threads/Korvane")->Threads(4)->UseRealTime();
BENCHMARK(SharedSpdlog)->Name("EnabledWrite4Threads/Spdlog")->Threads(4)->UseRealTime();

void ShareKorvane(benchmark::State& state) {
  WriteShare(state, [] { benchmark::DoNotOptimize(SharedWriter().write(kInfo, kText)); });
}
void ShareSpdlog(benchmark::State& state) {
  WriteShare(state, [] {
    SharedLogger().info(kNative);
    benchmark::ClobberMemory();
  });
}
BENCHMARK(ShareKorvane)->Name("WriteShare16Threads/Korvane")->UseManualTime()->Iterations(5);
BENCHMARK(ShareSpdlog)->Name("WriteShare16Threads/Spdlog")->UseManualTime()->Iterations(5);

void SubscribersKorvane(benchmark::State& state) {
  const auto log = MakeWriter(static_cast<int>(state.range(0)));
  KorvaneWrites(state, *log, [](cLog& l) { return l.write(kInfo, kText); });
}
void SubscribersSpdlog(benchmark::State& state) {
  const auto logger = MakeLogger(static_cast<int>(state.range(0)));
  SpdlogWrites(state, *logger, kNative);
}
void SubscribersSpdlogSinks(benchmark::State& state) {
  const auto logger = MakeLoggerOfSinks(static_cast<int>(state.range(0)));
  SpdlogWrites(state, *logger, kNative);
}

BENCHMARK(SubscribersKorvane)->Name("Subscribers/Korvane")->Arg(0)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(SubscribersSpdlog)->Name("Subscribers/Spdlog")->Arg(0)->Arg(1)->Arg(8)->Arg(64);
BENCHMARK(SubscribersSpdlogSinks)->Name("Subscribers/SpdlogSinks")->Arg(0)->Arg(1)->Arg(8)->Arg(64);

// --- long lines ---------------------------------------------------------------

const std::string& LongNative() {
  static const std::string text = [] {
    std::string t;
    while (t.size() < kLongLength) t += "segment 0123456789 of a long line; ";
    t.resize(kLongLength);
    return t;
  }();
  return text;
}

void LongText(benchmark::State& state) {
  const auto log = MakeWriter(1);
  const std::u16string units(LongNative().begin(), LongNative().end());
  const String text(units);
  KorvaneWrites(state, *log, [&](cLog& l) { return l.write(kInfo, text); });
}
void LongNativeWrite(benchmark::State& state) {
  const auto log = MakeWriter(1);
  const char* text = LongNative().c_str();
  KorvaneWrites(state, *log, [&](cLog& l) { return l.write(kInfo, text); });
}
void LongSpdlog(benchmark::State& state) {
  const auto logger = MakeLogger(1);
  SpdlogWrites<const std::string&>(state, *logger, LongNative());
}
void LongSpdlogCString(benchmark::State& state) {
  const auto logger = MakeLogger(1);
  SpdlogWrites<const char*>(state, *logger, LongNative().c_str());
}

BENCHMARK(LongText)->Name("LongWrite/Korvane/text/10240");
BENCHMARK(LongSpdlog)->Name("LongWrite/Spdlog/text/10240");
BENCHMARK(LongNativeWrite)->Name("LongWrite/Korvane/native/10240");
BENCHMARK(LongSpdlogCString)->Name("LongWrite/Spdlog/native/10240");
BENCHMARK(LongSpdlog)->Name("LongWrite/SpdlogStdString/native/10240");

// --- the owner's guard ---------------------------------------------------------
// Every accepted write and get_owner copy the owner's reference under a
// one-byte spin lock; the peer is the same copy under std::mutex.

void GetOwnerKorvane(benchmark::State& state) {
  static const std::shared_ptr<cLog> log = bench::MakeWriter(0);
  for (auto _ : state) {
    std::shared_ptr<Object> owner = log->get_owner();
    benchmark::DoNotOptimize(owner);
  }
}

struct MutexOwner {
  std::mutex mutex;
  std::shared_ptr<Object> owner = std::make_shared<bench::Owner>();
  std::shared_ptr<Object> Get() {
    const std::lock_guard<std::mutex> lock(mutex);
    return owner;
  }
};

void GetOwnerStdMutex(benchmark::State& state) {
  static MutexOwner holder;
  for (auto _ : state) {
    std::shared_ptr<Object> owner = holder.Get();
    benchmark::DoNotOptimize(owner);
  }
}
BENCHMARK(GetOwnerKorvane)->Name("GetOwner/Korvane");
BENCHMARK(GetOwnerStdMutex)->Name("GetOwner/StdMutex");
BENCHMARK(GetOwnerKorvane)->Name("GetOwner/Korvane/threads")->Threads(4);
BENCHMARK(GetOwnerStdMutex)->Name("GetOwner/StdMutex/threads")->Threads(4);

// --- memory -------------------------------------------------------------------

// One record as a subscriber receives it: the record and its 40-character
// line.
void RecordFootprint(benchmark::State& state) {
  Korvane::bench::MeasureFootprint(state,
                                   [] { return std::make_shared<eventArgsLog>(7, String(kText)); });
}
BENCHMARK(RecordFootprint)->Name("Memory/LogRecord/40");

// A record as the writer makes it for a 40-character message (time display
// on, an owner): the record with its 70-unit line in its own block.
struct KeepsLast : Object {
  void OnLog(const std::shared_ptr<Object>&, const std::shared_ptr<eventArgsLog>& e) { last = e; }
  std::shared_ptr<eventArgsLog> last;
};

void WrittenRecordFootprint(benchmark::State& state) {
  const std::shared_ptr<cLog> log = bench::MakeWriter(0);
  const auto keeper = std::make_shared<KeepsLast>();
  log->add__event_log(eventHandlerLog(keeper, &KeepsLast::OnLog));
  log->write(bench::kInfo, bench::kText);  // the clock and the time prefix warmed up
  Korvane::bench::MeasureFootprint(state, [&] {
    log->write(bench::kInfo, bench::kText);
    return std::move(keeper->last);
  });
}
BENCHMARK(WrittenRecordFootprint)->Name("Memory/LogRecord/written");

}  // namespace
