// The background thread that writes out what FileSubscribers with
// FlushPolicy::kInterval keep back, and the count of forks that made this
// process. Internal to the library.
//
// One thread serves every such subscriber of the process, each at its own
// period; it starts with the first one and waits, idle, while none is
// registered. When the static objects are destroyed it calls every
// registered flush once more and is joined (a subscriber made later is
// written at its records and at its destruction only). In a child made by
// fork() it does not exist; Restart() starts it there again.
#ifndef KORVANE_SRC_LOG_INTERVALFLUSHER_H_
#define KORVANE_SRC_LOG_INTERVALFLUSHER_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace Korvane::detail {

class IntervalFlusher {
 public:
  // Writes out what `self` keeps back; returns the trace lines to write
  // (after the flusher's lock is released), empty for none.
  using FlushFn = std::string (*)(void* self) noexcept;

  // Calls `flush(self)` on the thread about once every `period` (at least
  // a millisecond) until Remove(self). False when the thread cannot be had
  // (no thread can be started, or the process is exiting).
  static bool Add(void* self, std::chrono::milliseconds period, FlushFn flush) noexcept;
  // Stops the calls for `self`; returns once none runs. Not to be called
  // from `flush` itself.
  static void Remove(void* self) noexcept;
  // Starts the thread again in a forked child that has registered
  // subscribers (it was the parent's); does nothing elsewhere.
  static void Restart() noexcept;
};

// Starts counting forks (once; every FileSubscriber calls it when made).
void WatchForks() noexcept;

// How many fork() calls since WatchForks() led to this process: a
// subscriber that sees it change is a copy in a child.
[[nodiscard]] std::uint64_t ForkGeneration() noexcept;

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_LOG_INTERVALFLUSHER_H_
