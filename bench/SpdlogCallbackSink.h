// The spdlog peer's sink for the log writer's benchmarks: synchronous, it
// formats each message with the logger's formatter into a memory buffer and
// hands the line to a callback, as a Korvane subscriber receives its record.
#ifndef KORVANE_BENCH_SPDLOGCALLBACKSINK_H_
#define KORVANE_BENCH_SPDLOGCALLBACKSINK_H_

#include <benchmark/benchmark.h>
#include <spdlog/sinks/base_sink.h>

#include <functional>
#include <string_view>
#include <utility>

namespace bench {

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

// What both sides' subscribers do with a line: read it.
inline void ConsumeLine(std::string_view line) {
  benchmark::DoNotOptimize(line.data());
  benchmark::DoNotOptimize(line.size());
}

}  // namespace bench

#endif  // KORVANE_BENCH_SPDLOGCALLBACKSINK_H_
