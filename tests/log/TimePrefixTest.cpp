// The writer's time prefix and its cache of the date-and-seconds part.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "Korvane/Log.h"
#include "log/TimePrefix.h"

namespace Korvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using TimePoint = DateTime::Clock::time_point;

std::string Expected(TimePoint when) {
  const DateTime t(when);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d %03d ", t.Year(), t.Month(),
                t.Day(), t.Hour(), t.Minute(), t.Second(), t.Millisecond());
  return buf;
}

std::string Format(detail::TimePrefix& prefix, TimePoint when) {
  char out[detail::TimePrefix::kLength + 2] = {};
  out[24] = '#';  // sentinels: nothing past the 24 characters
  out[25] = '#';
  prefix.Format(when, out);
  EXPECT_EQ(std::string(out + 24, 2), "##");
  return std::string(out, 24);
}

TEST(TimePrefixTest, MatchesTheFormatThroughTheCache) {
  const TimePoint base{seconds(1'700'000'000)};  // a whole second
  // One writer's sequence: same second, next second, back in time (the clock
  // may be set back), millisecond edges, a far date.
  const TimePoint sequence[] = {
      base + milliseconds(123),
      base + milliseconds(999),
      base + milliseconds(1000),
      base + milliseconds(1001),
      base + milliseconds(5),  // back to the first second
      base - milliseconds(1),  // the second before
      base - seconds(86'400 * 365) + milliseconds(40),
      base + std::chrono::microseconds(999'999),  // sub-millisecond part dropped
      TimePoint{},                                // the epoch
      TimePoint{seconds(4'102'444'799)},          // the last second of 2099 UTC
  };
  detail::TimePrefix cached;
  for (const TimePoint& when : sequence) {
    SCOPED_TRACE(when.time_since_epoch().count());
    detail::TimePrefix fresh;
    const std::string want = Expected(when);
    ASSERT_EQ(want.size(), 24u);
    EXPECT_EQ(Format(cached, when), want);
    EXPECT_EQ(Format(fresh, when), want);
  }
}

// The prefix is local time: in a zone 5:30 ahead of UTC (a POSIX zone
// string, so no zone database is needed), 20:00 UTC is 01:30 the next day.
TEST(TimePrefixTest, IsLocalTime) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "XST-5:30", 1);
  tzset();
  using namespace std::chrono;
  const TimePoint when = sys_days{year{2026} / 12 / 22} + hours{20} + milliseconds{7};
  detail::TimePrefix prefix;
  EXPECT_EQ(Format(prefix, when), "2026/12/23 01:30:00 007 ");
  const DateTime t(when);
  EXPECT_EQ(t.Day(), 23);
  EXPECT_EQ(t.Hour(), 1);
  EXPECT_EQ(t.Minute(), 30);
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace Korvane
