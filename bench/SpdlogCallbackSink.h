// The spdlog peer's sinks for the log writer's benchmarks, set up as a
// spdlog user who wants each line handed to callbacks would write them.
// Synchronous, each formats a message once with the logger's formatter into
// a memory buffer:
// - FormattingCallbackSink hands the line to callbacks (one, or n for a
//   writer with n subscribers, each called with the same line);
// - KeepableCallbackSink copies the line into a shared block and hands that
//   to its callback, which may keep it, as a Korvane subscriber may keep its
//   record.
#ifndef KORVANE_BENCH_SPDLOGCALLBACKSINK_H_
#define KORVANE_BENCH_SPDLOGCALLBACKSINK_H_

#include <benchmark/benchmark.h>
#include <spdlog/sinks/base_sink.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

template <class Mutex>
class FormattingCallbackSink final : public spdlog::sinks::base_sink<Mutex> {
 public:
  using Callback = std::function<void(std::string_view)>;
  explicit FormattingCallbackSink(Callback callback) : callbacks_{std::move(callback)} {}
  explicit FormattingCallbackSink(std::vector<Callback> callbacks)
      : callbacks_(std::move(callbacks)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    this->formatter_->format(msg, line);
    const std::string_view text(line.data(), line.size());
    for (const Callback& callback : callbacks_) callback(text);
  }
  void flush_() override {}

 private:
  std::vector<Callback> callbacks_;
};

template <class Mutex>
class KeepableCallbackSink final : public spdlog::sinks::base_sink<Mutex> {
 public:
  using Callback = std::function<void(const std::shared_ptr<const std::string>&)>;
  explicit KeepableCallbackSink(Callback callback) : callback_(std::move(callback)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    this->formatter_->format(msg, line);
    callback_(std::make_shared<const std::string>(line.data(), line.size()));
  }
  void flush_() override {}

 private:
  Callback callback_;
};

// What both sides' subscribers do with a line: read it.
inline void ConsumeLine(std::string_view line) {
  benchmark::DoNotOptimize(line.data());
  benchmark::DoNotOptimize(line.size());
}

// The same for a line handed in a block that could be kept.
inline void ConsumeKeepableLine(const std::shared_ptr<const std::string>& line) {
  benchmark::DoNotOptimize(line->data());
  benchmark::DoNotOptimize(line->size());
}

}  // namespace bench

#endif  // KORVANE_BENCH_SPDLOGCALLBACKSINK_H_
