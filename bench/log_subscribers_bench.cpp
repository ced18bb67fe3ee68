// Formatted writes and the ready-made subscribers beside spdlog.
//
// Pairs measured side by side:
// - FormattedWrite: "{} sent {} bytes" with a string and an int, through a
//   writer (time display on, an owner, one subscriber that consumes the
//   record) against spdlog's logger->info with a sink that formats the same
//   fields into a memory buffer and hands the line to a callback;
// - FormattedWriteDisabled: the same call with its category off against a
//   filtered-out logger->debug with the same arguments;
// - FileWrite: a writer with a FileSubscriber (buffered: written in 64 KiB
//   pieces) against a synchronous logger with basic_file_sink_mt whose
//   stdio stream is given a 64 KiB buffer of its own when it opens (peer
//   Spdlog; glibc ignores the size asked for with a null buffer, so the
//   buffer is supplied), and with stdio's default buffer (4 KiB, peer
//   SpdlogDefaultBuffer); both lines carry the same fields and a newline;
// - baselines of our own: FormattedWrite/NativeBaseline (the native write
//   of the formatted bytes) and FileWrite/WriterAlone (the writer with a
//   subscriber that only consumes), which show what the formatting and the
//   file subscriber add to the writer's own cost. A FileSubscriber that is
//   the only subscriber taking a write makes the line from its parts, and
//   the writer makes no record (FileWrite/Korvane); FileWrite/BesideSubscriber
//   adds a subscriber that only consumes, so the record is made and the file
//   subscriber writes its text, as with any other subscriber beside it;
// - AsyncFileWrite: writer-side time per record, a writer with an
//   AsyncSubscriber(FileSubscriber) against spdlog's async logger with a
//   basic_file_sink_mt, both with a queue of 8192 records, blocking when it
//   is full, one background thread; 1 and 4 writing threads.
// Files go to a temporary folder, removed at the end of each benchmark.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "Korvane/Log.h"
#include "Korvane/LogFormat.h"
#include "Korvane/Subscribers.h"
#include "LogWriterSetup.h"
#include "SpdlogCallbackSink.h"

namespace {

using Korvane::AsyncSubscriber;
using Korvane::cLog;
using Korvane::eventArgsLog;
using Korvane::eventHandlerLog;
using Korvane::FileSubscriber;
using Korvane::FileSubscriberOptions;
using Korvane::FlushPolicy;
using Korvane::Object;
using Korvane::String;

using bench::kDebug;
using bench::kInfo;
constexpr std::size_t kQueue = 8192;
constexpr std::string_view kPeer = "alice";
constexpr int kBytes = 4096;

// A temporary folder, removed with its files.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "korvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] std::string File(const char* name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// --- Korvane side ----------------------------------------------------------

// The writer of korvane_log_bench (LogWriterSetup.h): time display on, an
// owner, and a subscriber that reads each line where a case asks for one.
using bench::MakeWriter;

// --- spdlog side -------------------------------------------------------------

constexpr const char* kPattern = "%n - %Y/%m/%d %H:%M:%S %e %v";

using bench::ConsumeLine;
using bench::FormattingCallbackSink;

std::unique_ptr<spdlog::formatter> Formatter(const char* eol) {
  return std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::local,
                                                     eol);
}

std::shared_ptr<spdlog::logger> MakeCallbackLogger() {
  auto sink = std::make_shared<FormattingCallbackSink<std::mutex>>(&ConsumeLine);
  auto logger = std::make_shared<spdlog::logger>("owner", std::move(sink));
  logger->set_formatter(Formatter(""));
  logger->set_level(spdlog::level::info);
  return logger;
}

// --- formatted writes ------------------------------------------------------------

void FormattedWriteKorvane(benchmark::State& state) {
  const auto log = MakeWriter(1);
  for (auto _ : state)
    benchmark::DoNotOptimize(log->write(kInfo, "{} sent {} bytes", kPeer, kBytes));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FormattedWriteKorvane)->Name("FormattedWrite/Korvane");

void FormattedWriteSpdlog(benchmark::State& state) {
  const auto logger = MakeCallbackLogger();
  for (auto _ : state) {
    logger->info("{} sent {} bytes", kPeer, kBytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FormattedWriteSpdlog)->Name("FormattedWrite/Spdlog");

// Our own baseline: the native write of the bytes the format makes, so the
// formatting's own share shows.
void FormattedWriteNativeBaseline(benchmark::State& state) {
  const auto log = MakeWriter(1);
  for (auto _ : state) benchmark::DoNotOptimize(log->write(kInfo, "alice sent 4096 bytes"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FormattedWriteNativeBaseline)->Name("FormattedWrite/NativeBaseline");

// Each takes a nanosecond or so: several per iteration, compare the rates.
constexpr int kPerIteration = 8;

void FormattedWriteDisabledKorvane(benchmark::State& state) {
  const auto log = MakeWriter(1);
  for (auto _ : state) {
    for (int i = 0; i < kPerIteration; ++i) {
      benchmark::DoNotOptimize(log->write(kDebug, "{} sent {} bytes", kPeer, kBytes));
    }
  }
  state.SetItemsProcessed(state.iterations() * kPerIteration);
}
BENCHMARK(FormattedWriteDisabledKorvane)->Name("FormattedWriteDisabled/Korvane");

void FormattedWriteDisabledSpdlog(benchmark::State& state) {
  const auto logger = MakeCallbackLogger();
  for (auto _ : state) {
    for (int i = 0; i < kPerIteration; ++i) {
      logger->debug("{} sent {} bytes", kPeer, kBytes);
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(state.iterations() * kPerIteration);
}
BENCHMARK(FormattedWriteDisabledSpdlog)->Name("FormattedWriteDisabled/Spdlog");

// --- files, synchronous ------------------------------------------------------------

constexpr char kNative[] = "connection to the server was accepted";

// A file subscriber taking each write, beside `consumers` subscribers that
// only consume the record: none (FileWrite/Korvane, no record made) or one
// (FileWrite/BesideSubscriber), as the top of this file says.
void FileWriteKorvane(benchmark::State& state, int consumers) {
  TempFolder folder;
  FileSubscriberOptions options;
  options.flush = FlushPolicy::kExplicit;
  auto file = std::make_shared<FileSubscriber>(folder.File("korvane.log"), options);
  const auto log = MakeWriter(consumers);
  log->add__event_log(file->Handler());
  for (auto _ : state) benchmark::DoNotOptimize(log->write(kInfo, kNative));
  log->remove__event_log(file->Handler());
  file->Flush();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(FileWriteKorvane, alone, 0)->Name("FileWrite/Korvane");
BENCHMARK_CAPTURE(FileWriteKorvane, beside, 1)->Name("FileWrite/BesideSubscriber");

// Our own baseline: the same writer with a subscriber that only consumes
// the record, so the file subscriber's own share shows.
void FileWriteWriterAlone(benchmark::State& state) {
  const auto log = MakeWriter(1);
  for (auto _ : state) benchmark::DoNotOptimize(log->write(kInfo, kNative));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(FileWriteWriterAlone)->Name("FileWrite/WriterAlone");

constexpr std::size_t kFileBuffer = std::size_t{64} << 10;  // the FileSubscriber's piece

// `buffer` (kFileBuffer bytes, or null for stdio's default) must outlive the
// logger, which closes the stream when it goes.
void FileWriteSpdlogWith(benchmark::State& state, char* buffer) {
  TempFolder folder;
  spdlog::file_event_handlers handlers;
  if (buffer != nullptr) {
    handlers.after_open = [buffer](const spdlog::filename_t&, std::FILE* stream) {
      std::setvbuf(stream, buffer, _IOFBF, kFileBuffer);
    };
  }
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(folder.File("spdlog.log"), false,
                                                                  handlers);
  auto logger = std::make_shared<spdlog::logger>("owner", std::move(sink));
  logger->set_formatter(Formatter("\n"));
  for (auto _ : state) {
    logger->info(kNative);
    benchmark::ClobberMemory();
  }
  logger->flush();
  state.SetItemsProcessed(state.iterations());
}

void FileWriteSpdlog(benchmark::State& state) {
  const auto buffer = std::make_unique<char[]>(kFileBuffer);
  FileWriteSpdlogWith(state, buffer.get());
}
void FileWriteSpdlogDefaultBuffer(benchmark::State& state) { FileWriteSpdlogWith(state, nullptr); }
BENCHMARK(FileWriteSpdlog)->Name("FileWrite/Spdlog");
BENCHMARK(FileWriteSpdlogDefaultBuffer)->Name("FileWrite/SpdlogDefaultBuffer");

// --- files behind a background thread ------------------------------------------
// Thread 0 sets up before the timed loop and tears down after it (the
// threads meet at both ends of the loop); the teardown, which drains the
// queue, is not timed: the figure is the writing threads' time per record.

struct KorvaneAsync {
  TempFolder folder;
  std::shared_ptr<cLog> log = MakeWriter(0);
  std::shared_ptr<AsyncSubscriber> async;
  KorvaneAsync() {
    FileSubscriberOptions options;
    options.flush = FlushPolicy::kExplicit;
    async = std::make_shared<AsyncSubscriber>(
        std::make_shared<FileSubscriber>(folder.File("korvane.log"), options), kQueue);
    log->add__event_log(async->Handler());
  }
  ~KorvaneAsync() { log->remove__event_log(async->Handler()); }
};

void AsyncFileWriteKorvane(benchmark::State& state) {
  static std::unique_ptr<KorvaneAsync> shared;
  if (state.thread_index() == 0) shared = std::make_unique<KorvaneAsync>();
  for (auto _ : state) benchmark::DoNotOptimize(shared->log->write(kInfo, kNative));
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) shared.reset();
}
BENCHMARK(AsyncFileWriteKorvane)->Name("AsyncFileWrite/Korvane/1thread")->UseRealTime();
BENCHMARK(AsyncFileWriteKorvane)
    ->Name("AsyncFileWrite/Korvane/4threads")
    ->Threads(4)
    ->UseRealTime();

struct SpdlogAsync {
  TempFolder folder;
  std::shared_ptr<spdlog::details::thread_pool> pool =
      std::make_shared<spdlog::details::thread_pool>(kQueue, 1);
  std::shared_ptr<spdlog::async_logger> logger;
  SpdlogAsync() {
    auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(folder.File("spdlog.log"));
    logger = std::make_shared<spdlog::async_logger>("owner", std::move(sink), pool,
                                                    spdlog::async_overflow_policy::block);
    logger->set_formatter(Formatter("\n"));
  }
  ~SpdlogAsync() {
    logger->flush();
    logger.reset();
    pool.reset();  // joins its thread once the queue is drained
  }
};

void AsyncFileWriteSpdlog(benchmark::State& state) {
  static std::unique_ptr<SpdlogAsync> shared;
  if (state.thread_index() == 0) shared = std::make_unique<SpdlogAsync>();
  for (auto _ : state) {
    shared->logger->info(kNative);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) shared.reset();
}
BENCHMARK(AsyncFileWriteSpdlog)->Name("AsyncFileWrite/Spdlog/1thread")->UseRealTime();
BENCHMARK(AsyncFileWriteSpdlog)->Name("AsyncFileWrite/Spdlog/4threads")->Threads(4)->UseRealTime();

}  // namespace
