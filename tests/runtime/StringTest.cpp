#include <gtest/gtest.h>

#include "Korvane/runtime/Exception.h"
#include "Korvane/runtime/String.h"

namespace Korvane {
namespace {

TEST(StringTest, AbsentIsNotEmpty) {
  String absent;
  String empty(u"");
  EXPECT_TRUE(absent.IsNull());
  EXPECT_FALSE(empty.IsNull());
  EXPECT_NE(absent, empty);
  EXPECT_EQ(absent, String());
  EXPECT_EQ(empty.Length(), 0);
  EXPECT_THROW((void)absent.Length(), NullReferenceException);
}

}  // namespace
}  // namespace Korvane
