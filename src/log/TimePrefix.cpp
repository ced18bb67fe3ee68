#include <chrono>
#include <cstdint>
#include <cstring>

#include "log/TimePrefix.h"

namespace Korvane::detail {
namespace {

void TwoDigits(int value, char* out) noexcept {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

// The system clock's range (int64 nanoseconds: years 1677 to 2262) keeps
// every field at its width, so the prefix is always 24 characters.
void TimePrefix::Format(DateTime::Clock::time_point when, char* out) noexcept {
  using std::chrono::floor;
  using std::chrono::seconds;
  const auto whole_second = floor<seconds>(when);
  const std::int64_t second = whole_second.time_since_epoch().count();
  if (second != second_) {  // equality, not order: the clock may go back
    const DateTime local(whole_second);
    const int year = local.Year();
    for (int i = 3, y = year; i >= 0; --i, y /= 10) {
      seconds_part_[i] = static_cast<char>('0' + y % 10);
    }
    seconds_part_[4] = '/';
    TwoDigits(local.Month(), seconds_part_ + 5);
    seconds_part_[7] = '/';
    TwoDigits(local.Day(), seconds_part_ + 8);
    seconds_part_[10] = ' ';
    TwoDigits(local.Hour(), seconds_part_ + 11);
    seconds_part_[13] = ':';
    TwoDigits(local.Minute(), seconds_part_ + 14);
    seconds_part_[16] = ':';
    TwoDigits(local.Second(), seconds_part_ + 17);
    seconds_part_[19] = ' ';
    second_ = second;
  }
  std::memcpy(out, seconds_part_, kSecondsPartLength);
  // The part of a second is 0 <= ticks < one second, so unsigned arithmetic
  // on it is exact and cheaper than the signed duration casts.
  const auto ticks = static_cast<std::uint64_t>((when - whole_second).count());
  constexpr std::uint64_t kTicksPerMilli = DateTime::Clock::period::den / 1000;
  static_assert(DateTime::Clock::period::num == 1 && DateTime::Clock::period::den % 1000 == 0);
  const auto millis = static_cast<std::uint32_t>(ticks / kTicksPerMilli);  // 0..999
  const std::uint32_t hundreds = millis / 100, rest = millis % 100;
  out[20] = static_cast<char>('0' + hundreds);
  out[21] = static_cast<char>('0' + rest / 10);
  out[22] = static_cast<char>('0' + rest % 10);
  out[23] = ' ';
}

}  // namespace Korvane::detail
