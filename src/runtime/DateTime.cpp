/*
 * Splits a clock instant into local calendar fields once, at construction; the default constructor
 * and Now() both go through that one path.
 */
#include "Korvane/runtime/DateTime.h"

#include <ctime>

namespace Korvane {

DateTime::DateTime() noexcept : DateTime(Clock::time_point{}) {}

DateTime::DateTime(Clock::time_point when) noexcept
    : time_(std::chrono::floor<std::chrono::milliseconds>(when)) {
  const auto ms = time_.time_since_epoch().count();
  auto seconds = ms / 1000;
  auto millis = ms % 1000;
  // For -1 ms the division gives 0 s and -1 ms, which this turns into -1 s and 999 ms.
  if (millis < 0) {  // before the epoch: floor, not truncate
    millis += 1000;
    seconds -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return;
  year_ = local.tm_year + 1900;
  month_ = local.tm_mon + 1;
  day_ = local.tm_mday;
  hour_ = local.tm_hour;
  minute_ = local.tm_min;
  second_ = local.tm_sec;
  millisecond_ = static_cast<int>(millis);
}

DateTime DateTime::Now() noexcept { return DateTime(Clock::now()); }

}  // namespace Korvane
