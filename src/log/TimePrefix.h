// The log writer's time prefix. Internal to the library.
#ifndef KORVANE_SRC_LOG_TIMEPREFIX_H_
#define KORVANE_SRC_LOG_TIMEPREFIX_H_

#include <cstddef>
#include <cstdint>
#include <limits>

#include "Korvane/runtime/DateTime.h"

namespace Korvane::detail {

// The time prefix "YYYY/MM/DD hh:mm:ss mmm " (24 characters) of the local
// time. The date-and-seconds part is formatted once for each second it is
// asked for and kept; the milliseconds are written every time. Not
// thread-safe: its writer calls it under the writer's lock.
class TimePrefix {
 public:
  static constexpr std::size_t kLength = 24;

  // Writes the prefix for `when` to out[0..24); no terminating zero.
  void Format(DateTime::Clock::time_point when, char* out) noexcept;

 private:
  static constexpr std::size_t kSecondsPartLength = 20;             // "YYYY/MM/DD hh:mm:ss "
  std::int64_t second_ = std::numeric_limits<std::int64_t>::min();  // seconds since the epoch
  char seconds_part_[kSecondsPartLength] = {};
};

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_LOG_TIMEPREFIX_H_
