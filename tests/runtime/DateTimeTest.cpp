/*
 * Checks that a DateTime splits a clock time point into calendar and time fields in the local
 * zone, keeping whole milliseconds. The fixture switches the process-wide zone to UTC before each
 * test and puts the old setting back afterwards.
 */
#include "Korvane/runtime/DateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace Korvane {
namespace {

// Runs the tests in a fixed zone so the expected local fields are known.
class DateTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (had_tz_) saved_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string saved_;
};

TEST_F(DateTimeTest, BreaksAPointIntoLocalFields) {
  using namespace std::chrono;
  // 2026-12-22 17:03:41.042 UTC
  const auto when =
      sys_days{year{2026} / 12 / 22} + hours{17} + minutes{3} + seconds{41} + milliseconds{42};
  const DateTime t(when);
  EXPECT_EQ(t.Year(), 2026);
  EXPECT_EQ(t.Month(), 12);
  EXPECT_EQ(t.Day(), 22);
  EXPECT_EQ(t.Hour(), 17);
  EXPECT_EQ(t.Minute(), 3);
  EXPECT_EQ(t.Second(), 41);
  EXPECT_EQ(t.Millisecond(), 42);
  EXPECT_EQ(t.Time(), floor<milliseconds>(when));
}

TEST_F(DateTimeTest, MillisecondsBeforeTheEpochCountDown) {
  using namespace std::chrono;
  // One millisecond before the epoch is 23:59:59.999 on 1969-12-31, so the split must round down:
  // 999, not -1.
  const DateTime t(DateTime::Clock::time_point{} - milliseconds{1});
  EXPECT_EQ(t.Year(), 1969);
  EXPECT_EQ(t.Second(), 59);
  EXPECT_EQ(t.Millisecond(), 999);
}

TEST_F(DateTimeTest, NowIsTheClockNow) {
  // Floored because Time() holds whole milliseconds: a clock at 5.7 ms gives 5, below an unfloored
  // earlier reading of 5.6.
  const auto before = std::chrono::floor<std::chrono::milliseconds>(DateTime::Clock::now());
  const DateTime now = DateTime::Now();
  const auto after = DateTime::Clock::now();
  EXPECT_LE(before, now.Time());
  EXPECT_LE(now.Time(), after);
  EXPECT_GE(now.Month(), 1);
  EXPECT_LE(now.Month(), 12);
}

}  // namespace
}  // namespace Korvane
