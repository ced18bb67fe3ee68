// The log writer beside spdlog, the logger a user would otherwise pick.
//
// Pairs measured side by side:
// - a disabled write against spdlog's filtered call and its level check;
// - an enabled text write (time display on, an owner, one subscriber)
//   against a synchronous spdlog logger whose one sink formats the line
//   (logger name, local time with milliseconds, message) into a memory
//   buffer and hands it to a callback. Both lines carry the same fields and
//   both callbacks consume what they are given;
// - the same two with 4 threads on one writer / one logger.
// Also: a native (const char*) write and a write with no subscriber.
#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "Korvane/Log.h"

namespace {

using Korvane::cLog;
using Korvane::eventArgsLog;
using Korvane::eventHandlerLog;
using Korvane::Object;
using Korvane::String;

constexpr std::uint32_t kInfo = 0x1u;
constexpr std::uint32_t kDebug = 0x2u;

// A host process has threads; libstdc++ makes shared_ptr counting
// non-atomic in a process that never had one, which would flatter the
// single-threaded runs below. One short-lived thread at start-up makes
// every run pay what a real host pays.
const bool kProcessHasHadAThread = [] {
  std::thread([] {}).join();
  return true;
}();

constexpr char16_t kText[] = u"connection to the server was accepted";
constexpr char kNative[] = "connection to the server was accepted";

// --- Korvane side ----------------------------------------------------------

class Owner : public Object {
 public:
  [[nodiscard]] String ToString() const override { return name_; }

 private:
  String name_{u"owner"};
};

// Consumes each record's line.
class Subscriber : public Object {
 public:
  void OnLog(const std::shared_ptr<Object>& sender, const std::shared_ptr<eventArgsLog>& e) {
    benchmark::DoNotOptimize(sender.get());
    const String& line = e->get_message();
    benchmark::DoNotOptimize(line.Data());
    benchmark::DoNotOptimize(line.Length());
  }
};

// A writer accepting kInfo only, with time display on, an owner and (when
// asked) one subscriber.
std::shared_ptr<cLog> MakeWriter(bool with_subscriber) {
  auto log = std::make_shared<cLog>(kInfo, true);
  log->set_owner(std::make_shared<Owner>());
  if (with_subscriber) {
    auto sub = std::make_shared<Subscriber>();
    log->add__event_log(eventHandlerLog(sub, &Subscriber::OnLog));
  }
  return log;
}

// One writer for all threads of a run (static, so the threads share it).
cLog& SharedWriter() {
  static const std::shared_ptr<cLog> log = MakeWriter(true);
  return *log;
}

// --- spdlog side -------------------------------------------------------------

// A synchronous sink that formats each message with the logger's formatter
// into a memory buffer and hands the line to a callback.
template <class Mutex>
class FormattingCallbackSink final : public spdlog::sinks::base_sink<Mutex> {
 public:
  explicit FormattingCallbackSink(std::function<void(std::string_view)> callback)
      : callback_(std::move(callback)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    this->formatter_->format(msg, line);
    callback_(std::string_view(line.data(), line.size()));
  }
  void flush_() override {}

 private:
  std::function<void(std::string_view)> callback_;
};

void ConsumeLine(std::string_view line) {
  benchmark::DoNotOptimize(line.data());
  benchmark::DoNotOptimize(line.size());
}

// Logger "owner" at level info, with the line "owner - YYYY/MM/DD hh:mm:ss
// mmm message" (the Korvane line's fields, in its order; no line end).
std::shared_ptr<spdlog::logger> MakeLogger() {
  auto sink = std::make_shared<FormattingCallbackSink<std::mutex>>(&ConsumeLine);
  auto logger = std::make_shared<spdlog::logger>("owner", std::move(sink));
  logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      "%n - %Y/%m/%d %H:%M:%S %e %v", spdlog::pattern_time_type::local, std::string()));
  logger->set_level(spdlog::level::info);
  return logger;
}

spdlog::logger& SharedLogger() {
  static const std::shared_ptr<spdlog::logger> logger = MakeLogger();
  return *logger;
}

// --- disabled writes ---------------------------------------------------------
// Each takes a nanosecond or less, so each iteration makes several and the
// rate (items per second) is the figure to compare, not the time per
// iteration.

constexpr int kPerIteration = 8;

void BM_Korvane_DisabledWrite(benchmark::State& state) {
  const auto owned = MakeWriter(true);
  cLog& log = *owned;
  for (auto _ : state) {
    for (int i = 0; i < kPerIteration; ++i) benchmark::DoNotOptimize(log.write(kDebug, kText));
  }
  state.SetItemsProcessed(state.iterations() * kPerIteration);
}
BENCHMARK(BM_Korvane_DisabledWrite);

void BM_Korvane_DisabledWriteString(benchmark::State& state) {
  const auto owned = MakeWriter(true);
  cLog& log = *owned;
  const String text(kText);
  for (auto _ : state) {
    for (int i = 0; i < kPerIteration; ++i) benchmark::DoNotOptimize(log.write(kDebug, text));
  }
  state.SetItemsProcessed(state.iterations() * kPerIteration);
}
BENCHMARK(BM_Korvane_DisabledWriteString);

void BM_Korvane_DisabledWriteNative(benchmark::State& state) {
  const auto owned = MakeWriter(true);
  cLog& log = *owned;
  for (auto _ : state) {
    for (int i = 0; i < kPerIteration; ++i) benchmark::DoNotOptimize(log.write(kDebug, kNative));
  }
  state.SetItemsProcessed(state.iterations() * kPerIteration);
}
BENCHMARK(BM_Korvane_DisabledWriteNative);

void BM_Spdlog_DisabledDebug(benchmark::State& state) {
  const auto owned = MakeLogger();
  spdlog::logger& logger = *owned;
  for (auto _ : state) {
    for (int i = 0; i < kPerIteration; ++i) {
      logger.debug(kNative);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kPerIteration);
}
BENCHMARK(BM_Spdlog_DisabledDebug);

void BM_Spdlog_ShouldLog(benchmark::State& state) {
  const auto owned = MakeLogger();
  spdlog::logger& logger = *owned;
  for (auto _ : state) {
    for (int i = 0; i < kPerIteration; ++i) {
      benchmark::DoNotOptimize(logger.should_log(spdlog::level::debug));
    }
  }
  state.SetItemsProcessed(state.iterations() * kPerIteration);
}
BENCHMARK(BM_Spdlog_ShouldLog);

// --- enabled writes, one thread -----------------------------------------------

void BM_Korvane_TextWrite(benchmark::State& state) {
  const auto log = MakeWriter(true);
  for (auto _ : state) benchmark::DoNotOptimize(log->write(kInfo, kText));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Korvane_TextWrite);

void BM_Korvane_TextWriteString(benchmark::State& state) {
  const auto log = MakeWriter(true);
  const String text(kText);
  for (auto _ : state) benchmark::DoNotOptimize(log->write(kInfo, text));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Korvane_TextWriteString);

void BM_Korvane_NativeWrite(benchmark::State& state) {
  const auto log = MakeWriter(true);
  for (auto _ : state) benchmark::DoNotOptimize(log->write(kInfo, kNative));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Korvane_NativeWrite);

void BM_Korvane_TextWriteNoSubscriber(benchmark::State& state) {
  const auto log = MakeWriter(false);
  for (auto _ : state) benchmark::DoNotOptimize(log->write(kInfo, kText));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Korvane_TextWriteNoSubscriber);

void BM_Spdlog_CallbackSink(benchmark::State& state) {
  const auto logger = MakeLogger();
  for (auto _ : state) {
    logger->info(kNative);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Spdlog_CallbackSink);

// --- enabled writes, 4 threads on one writer ------------------------------------

void BM_Korvane_TextWriteShared(benchmark::State& state) {
  cLog& log = SharedWriter();
  for (auto _ : state) benchmark::DoNotOptimize(log.write(kInfo, kText));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Korvane_TextWriteShared)->Threads(4)->UseRealTime();

void BM_Spdlog_CallbackSinkShared(benchmark::State& state) {
  spdlog::logger& logger = SharedLogger();
  for (auto _ : state) {
    logger.info(kNative);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Spdlog_CallbackSinkShared)->Threads(4)->UseRealTime();

}  // namespace
