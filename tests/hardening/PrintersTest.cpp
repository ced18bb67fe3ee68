// Failure messages show the library's value types as text, never as raw
// bytes (whose padding valgrind reports as uninitialised).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Korvane/IpAddress.h"
#include "Korvane/Log.h"
#include "Korvane/runtime/DateTime.h"
#include "Korvane/runtime/SortedList.h"

namespace Korvane {
namespace {

TEST(PrintersTest, ValueTypesPrintAsText) {
  cIpAddress ip;
  ip.address("10.1.2.3", 2000);
  const std::string texts[] = {
      ::testing::PrintToString(DateTime()),
      ::testing::PrintToString(ip),
      ::testing::PrintToString(*ip.address()),
      ::testing::PrintToString(ip.address()->sin_addr),
      ::testing::PrintToString(eventHandlerLog()),
      ::testing::PrintToString(SortedList::Entry{u"key", nullptr}),
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find("-byte object"), std::string::npos) << text;
  }
  EXPECT_NE(texts[1].find("10.1.2.3:2000"), std::string::npos) << texts[1];
  EXPECT_NE(texts[0].find(" ms)"), std::string::npos) << texts[0];
}

}  // namespace
}  // namespace Korvane
