#include "Korvane/runtime/Exception.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(ExceptionTest, ArgumentNullNamesTheArgument) {
  const ArgumentNullException e(u"key");
  EXPECT_NE(std::string(e.what()).find("'key'"), std::string::npos) << e.what();
}

}  // namespace
}  // namespace Korvane
