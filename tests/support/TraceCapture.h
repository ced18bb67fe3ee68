// Captures trace entries for the life of the object, restoring the previous
// listener afterwards.
#ifndef KORVANE_TESTS_SUPPORT_TRACECAPTURE_H_
#define KORVANE_TESTS_SUPPORT_TRACECAPTURE_H_

#include <mutex>
#include <string>
#include <vector>

#include "Korvane/runtime/String.h"
#include "Korvane/runtime/Trace.h"

namespace Korvane::testing {

// Installs a listener that appends each trace line as UTF-8 under a mutex, so a test can read them
// while other threads trace.
class TraceCapture {
 public:
  TraceCapture()
      : previous_(Trace::SetListener([this](const String& line) {
          std::lock_guard<std::mutex> lock(mutex_);
          lines_.push_back(line.ToUtf8());
        })) {}
  // Nested captures must end in reverse order, or a dead one's listener is put back.
  ~TraceCapture() { Trace::SetListener(previous_); }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  // Declared last because its initialiser installs the listener, which needs the mutex and vector
  // already built.
  Trace::Listener previous_;
};

}  // namespace Korvane::testing

#endif  // KORVANE_TESTS_SUPPORT_TRACECAPTURE_H_
