#include <chrono>
#include <cstring>

#include "Korvane/Log.h"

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
  using std::chrono::duration_cast;
  using std::chrono::floor;
  using std::chrono::milliseconds;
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
  const auto millis = duration_cast<milliseconds>(when - whole_second).count();  // 0..999
  out[20] = static_cast<char>('0' + millis / 100);
  out[21] = static_cast<char>('0' + millis / 10 % 10);
  out[22] = static_cast<char>('0' + millis % 10);
  out[23] = ' ';
}

}  // namespace Korvane::detail
