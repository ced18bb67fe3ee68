// Helpers for the subscriber tests: a temporary folder removed with
// everything in it, reading a file whole, writing records through a writer
// without time prefix or owner, so that a record's text is exactly the
// message, a gate that holds a subscriber's calls, and a subscriber's first
// call made without memory (that one needs AllocationCounter.cpp linked
// in).
#ifndef KORVANE_TESTS_LOG_SUBSCRIBERTESTSUPPORT_H_
#define KORVANE_TESTS_LOG_SUBSCRIBERTESTSUPPORT_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "Korvane/Log.h"
#include "Korvane/Subscribers.h"
#include "Sanitizers.h"

namespace Korvane::testing {

// A fresh folder under the system's temporary folder, removed on
// destruction with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

// The file's bytes; empty when it does not exist.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A writer accepting category 1, no time prefix, no owner.
inline std::shared_ptr<cLog> PlainWriter() { return std::make_shared<cLog>(1u, false); }

// Holds the threads that pass it while it is closed, and tells when one has
// come. A subscriber that calls Pass() first in its OnLog can be held
// inside a record (a background thread at work, a dispatch under way).
class Gate {
 public:
  explicit Gate(bool open) : open_(open) {}

  // Marks that a thread came, then waits until the gate is open.
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits (bounded) until a thread has come to the gate.
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_;
  bool entered_ = false;
};

// Subscribes `handler` to `log` between two subscribers of its own, so that
// in the first write the writing thread's allocations fail from just
// before `handler`'s call to just after it. The object must outlive the
// writes; Stop() ends a failure still in force on the calling thread.
class FailingAroundFirstCall {
 public:
  FailingAroundFirstCall(cLog& log, const eventHandlerLog& handler) {
    using Record = std::shared_ptr<eventArgsLog>;
    log.add__event_log(eventHandlerLog([this](const std::shared_ptr<Object>&, const Record&) {
      if (armed_++ == 0) failing_.emplace();
    }));
    log.add__event_log(handler);
    log.add__event_log(eventHandlerLog([this](const std::shared_ptr<Object>&, const Record&) {
      failing_.reset();
      ++after_reached_;
    }));
  }
  FailingAroundFirstCall(const FailingAroundFirstCall&) = delete;
  FailingAroundFirstCall& operator=(const FailingAroundFirstCall&) = delete;

  void Stop() { failing_.reset(); }
  // How many writes reached the subscriber after `handler`.
  [[nodiscard]] int AfterReached() const { return after_reached_; }

 private:
  std::optional<FailAllocations> failing_;
  int armed_ = 0;
  int after_reached_ = 0;
};

}  // namespace Korvane::testing

#endif  // KORVANE_TESTS_LOG_SUBSCRIBERTESTSUPPORT_H_
