// DateTime: a point in time read as a local calendar date and time of day,
// with milliseconds.
#ifndef KORVANE_RUNTIME_DATETIME_H_
#define KORVANE_RUNTIME_DATETIME_H_

#include <chrono>
#include <cstdint>

#include "Korvane/Export.h"

namespace Korvane {

class KORVANE_API DateTime {
 public:
  using Clock = std::chrono::system_clock;
  using TimePoint = std::chrono::time_point<Clock, std::chrono::milliseconds>;

  // The Unix epoch, 1970-01-01 00:00:00.000 UTC, in local time.
  DateTime() noexcept;
  // `when` broken into local fields (the process's time zone).
  explicit DateTime(Clock::time_point when) noexcept;

  // The local clock now. Thread-safe.
  [[nodiscard]] static DateTime Now() noexcept;

  [[nodiscard]] TimePoint Time() const noexcept { return time_; }
  [[nodiscard]] int Year() const noexcept { return year_; }
  [[nodiscard]] int Month() const noexcept { return month_; }    // 1..12
  [[nodiscard]] int Day() const noexcept { return day_; }        // 1..31
  [[nodiscard]] int Hour() const noexcept { return hour_; }      // 0..23
  [[nodiscard]] int Minute() const noexcept { return minute_; }  // 0..59
  [[nodiscard]] int Second() const noexcept { return second_; }  // 0..60
  [[nodiscard]] int Millisecond() const noexcept {               // 0..999
    return millisecond_;
  }

  friend bool operator==(const DateTime& a, const DateTime& b) noexcept {
    return a.time_ == b.time_;
  }

 private:
  TimePoint time_{};
  int year_ = 1970, month_ = 1, day_ = 1;
  int hour_ = 0, minute_ = 0, second_ = 0, millisecond_ = 0;
};

}  // namespace Korvane

#endif  // KORVANE_RUNTIME_DATETIME_H_
