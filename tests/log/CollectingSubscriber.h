// A LogSubscriber for the tests of subscribers that pass records on: it
// keeps each record's text, code and category bits, counts its flushes,
// and may run an action on each record. Its state is guarded, so threads
// may deliver to it and read it at once.
#ifndef KORVANE_TESTS_LOG_COLLECTINGSUBSCRIBER_H_
#define KORVANE_TESTS_LOG_COLLECTINGSUBSCRIBER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "Korvane/Subscribers.h"

namespace Korvane::testing {

struct Line {
  std::string text;
  std::int32_t code = 0;
  std::uint32_t bits = 0;
  bool operator==(const Line&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Line& line) {
  return out << "{\"" << line.text << "\", " << line.code << ", 0x" << std::hex << line.bits
             << std::dec << "}";
}

class CollectingSubscriber : public LogSubscriber {
 public:
  using Action = std::function<void(const eventArgsLog& e)>;

  explicit CollectingSubscriber(Action action = {}) : action_(std::move(action)) {}

  void OnLog(const std::shared_ptr<Object>& /*sender*/,
             const std::shared_ptr<eventArgsLog>& e) override {
    if (!Takes(*e)) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back({e->get_message().ToUtf8(), e->get_code(), e->get_flags()});
    }
    if (action_) action_(*e);
  }
  void Flush() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++flushes_;
  }

  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> texts;
    for (const Line& line : lines()) texts.push_back(line.text);
    return texts;
  }
  int flushes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return flushes_;
  }

 private:
  const Action action_;
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  int flushes_ = 0;
};

}  // namespace Korvane::testing

#endif  // KORVANE_TESTS_LOG_COLLECTINGSUBSCRIBER_H_
