/*
 * Checks conversion between decimal text and 32-bit integers in both directions. Each table row
 * goes through the throwing Parse and then TryParse, so the two must agree on whether text is a
 * value, malformed or out of range. The other tests cover absent text and the way back through
 * ToString.
 */
#include "Korvane/runtime/Int32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "Korvane/runtime/Exception.h"

namespace Korvane {
namespace {

enum class Outcome { kValue, kFormat, kOverflow };

struct ParseRow {
  std::u16string_view text;
  Outcome outcome;
  // Compared only for kValue rows; the 0 in the others is a filler.
  std::int32_t value;
};

// The range is lopsided: 2147483648 overflows but -2147483648 is a value, so the sign has to count
// in the range check.
const ParseRow kParseRows[] = {
    {u"0", Outcome::kValue, 0},
    {u"2000", Outcome::kValue, 2000},
    {u"+25", Outcome::kValue, 25},
    {u"-1", Outcome::kValue, -1},
    {u" 25 ", Outcome::kValue, 25},
    {u"\t\r\n 7 \v\f", Outcome::kValue, 7},
    {u"0007", Outcome::kValue, 7},
    {u"-0", Outcome::kValue, 0},
    {u"2147483647", Outcome::kValue, std::numeric_limits<std::int32_t>::max()},
    {u"-2147483648", Outcome::kValue, std::numeric_limits<std::int32_t>::min()},
    {u"00000000000000000002147483647", Outcome::kValue, 2147483647},  // zeros don't overflow
    {u"999999999", Outcome::kValue, 999999999},    // the longest run of the digits-only path
    {u"1000000000", Outcome::kValue, 1000000000},  // one digit past it
    {u"12345678/", Outcome::kFormat, 0},           // the units either side of the digits
    {u"12345678:", Outcome::kFormat, 0},
    {u"2147483648", Outcome::kOverflow, 0},
    {u"-2147483649", Outcome::kOverflow, 0},
    {u"99999999999999999999999", Outcome::kOverflow, 0},
    {u"", Outcome::kFormat, 0},
    {u"   ", Outcome::kFormat, 0},
    {u"+", Outcome::kFormat, 0},
    {u"-", Outcome::kFormat, 0},
    {u"0x10", Outcome::kFormat, 0},
    {u"1 2", Outcome::kFormat, 0},
    {u"--1", Outcome::kFormat, 0},
    {u"+-1", Outcome::kFormat, 0},
    {u"- 1", Outcome::kFormat, 0},
    {u"abc", Outcome::kFormat, 0},
    {u"12a", Outcome::kFormat, 0},
    {u"1.0", Outcome::kFormat, 0},
    {u"\u00A025", Outcome::kFormat, 0},      // only ASCII white space is skipped
    {u"\uFF11", Outcome::kFormat, 0},        // full-width digit one is not a digit
    {u"99999999999x", Outcome::kFormat, 0},  // a format fault wins over size
};

TEST(Int32Test, ParseFollowsTheDecimalRules) {
  for (const ParseRow& row : kParseRows) {
    const String text(row.text);
    SCOPED_TRACE(text.ToUtf8());
    switch (row.outcome) {
      case Outcome::kValue:
        EXPECT_EQ(Int32::Parse(text), row.value);
        break;
      case Outcome::kFormat:
        EXPECT_THROW((void)Int32::Parse(text), FormatException);
        break;
      case Outcome::kOverflow:
        EXPECT_THROW((void)Int32::Parse(text), OverflowException);
        break;
    }
    // Starts as true so that a TryParse which left the flag alone would fail the value and format
    // rows; it must write false there.
    bool overflow = true;
    const auto parsed = Int32::TryParse(row.text, &overflow);
    EXPECT_EQ(parsed.has_value(), row.outcome == Outcome::kValue);
    EXPECT_EQ(overflow, row.outcome == Outcome::kOverflow);
  }
}

TEST(Int32Test, ParseOfAbsentTextRaisesArgumentNull) {
  // An absent String is not an empty one: the u"" row above raises FormatException instead.
  EXPECT_THROW((void)Int32::Parse(String()), ArgumentNullException);
}

TEST(Int32Test, ToStringRoundTrips) {
  const std::int32_t values[] = {0,
                                 7,
                                 -7,
                                 4464,
                                 65535,
                                 std::numeric_limits<std::int32_t>::max(),
                                 std::numeric_limits<std::int32_t>::min()};
  for (std::int32_t v : values) {
    EXPECT_EQ(Int32::Parse(Int32::ToString(v)), v);
  }
  // Written as a subtraction because 2147483648 does not fit an int, so a plain -2147483648 would
  // have a wider type. The fixed texts here also catch a mistake that ToString and Parse share,
  // which would cancel out in the round trip.
  EXPECT_EQ(Int32::ToString(-2147483647 - 1), String(u"-2147483648"));
  EXPECT_EQ(Int32::ToString(2000), String(u"2000"));
}

}  // namespace
}  // namespace Korvane
