#include "Korvane/runtime/Exception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "AllocationCounter.h"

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
