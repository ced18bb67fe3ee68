#include "Korvane/runtime/Exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "AllocationCounter.h"
#include "runtime/ErrorText.h"

namespace Korvane {
namespace {

TEST(ExceptionTest, KindsFormTheExpectedHierarchy) {
  EXPECT_THROW(throw ArgumentNullException(u"key"), ArgumentException);
  EXPECT_THROW(throw ArgumentException(), Exception);
  EXPECT_THROW(throw NullReferenceException(), Exception);
  EXPECT_THROW(throw FormatException(), Exception);
  EXPECT_THROW(throw OverflowException(), Exception);
  EXPECT_THROW(throw OutOfMemoryException(), std::exception);
}

TEST(ExceptionTest, MessageAndStackTraceAreNeverAbsent) {
  const Exception e(String(u"caf\u00E9"));
  EXPECT_EQ(e.Message(), String(u"caf\u00E9"));
  EXPECT_STREQ(e.what(), "caf\xC3\xA9");
  EXPECT_EQ(e.StackTrace(), String(u""));

  const Exception absent{String()};
  EXPECT_EQ(absent.Message(), String(u""));
  EXPECT_EQ(Exception(String(u"m"), String(u"at f()")).StackTrace(), String(u"at f()"));
}

// what() is the whole message even when the message holds U+0000.
TEST(ExceptionTest, WhatDoesNotEndAtAnEmbeddedZeroUnit) {
  const Exception e(String(std::u16string_view(u"port\0 then more", 15)));
  EXPECT_EQ(std::string(e.what()), "port\\x00 then more");
  EXPECT_EQ(e.Message().Length(), 15);  // the message itself is as given
}

struct Quote {
  std::u16string text;
  std::u16string shown;
};

// 64 units of 'a', and the same with one more: the cut is at 64.
const std::u16string k64(64, u'a');
const std::u16string k65 = k64 + u"b";
// A surrogate pair straddling the cut (units 64 and 65) is left out whole.
const std::u16string kPairAtCut = std::u16string(63, u'a') + u"\U0001F600z";

const Quote kQuotes[] = {
    {u"", u"\"\""},
    {u"25", u"\"25\""},
    {u"caf\u00E9 \U0001F600", u"\"caf\u00E9 \U0001F600\""},
    {u"a\nforged line\r\t", u"\"a\\nforged line\\r\\t\""},
    {u"\x1b[31mred", u"\"\\x1b[31mred\""},
    {std::u16string(u"a\0b", 3), u"\"a\\x00b\""},
    {u"\x7f\u0085\u009f\u00a0", u"\"\\x7f\\x85\\x9f\u00a0\""},
    {u"back\\slash \"quote\"", u"\"back\\\\slash \\\"quote\\\"\""},
    {k64, u"\"" + k64 + u"\""},
    {k65, u"\"" + k64 + u"\"..."},
    {kPairAtCut, u"\"" + std::u16string(63, u'a') + u"\"..."},
};

TEST(ExceptionTest, QuotedInputIsShortOneLineAndUnambiguous) {
  for (const Quote& row : kQuotes) {
    EXPECT_EQ(detail::QuoteInput(row.text), String(row.shown)) << String(row.text).ToUtf8();
  }
  // Only the first units are looked at, however long the text.
  const std::u16string huge(1 << 20, u'\n');
  EXPECT_EQ(detail::QuoteInput(huge).Length(), 2 + 64 * 2 + 3);
}

TEST(ExceptionTest, ArgumentNullNamesTheArgument) {
  const ArgumentNullException e(u"key");
  EXPECT_NE(std::string(e.what()).find("'key'"), std::string::npos) << e.what();
}

// Making an error when memory runs out raises nothing else: the message is
// kept, what() falls back to a fixed text, and the default messages need no
// memory at all.
TEST(ExceptionTest, MakingAnErrorWithoutMemoryRaisesNothing) {
  const String message(u"caf\u00E9");  // made before allocations fail
  const String argument_default(u"Value does not fall within the expected range.");
  for (const std::uint64_t pattern : {~std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}}) {
    SCOPED_TRACE(pattern);
    bool raised = false, kept = false, has_what = false, named = false, defaulted = false;
    try {
      testing::FailAllocationsMatching fail(pattern);
      const FormatException e(message);
      kept = e.Message() == message;
      has_what = e.what() != nullptr && e.what()[0] != '\0';
      named = ArgumentNullException(u"key").Message().Length() > 0;
      defaulted = ArgumentException().Message() == argument_default;
    } catch (...) {
      raised = true;
    }
    EXPECT_FALSE(raised);
    EXPECT_TRUE(kept && has_what && named && defaulted);
  }
}

}  // namespace
}  // namespace Korvane
