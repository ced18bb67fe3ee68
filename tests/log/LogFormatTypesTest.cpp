// fmt formats the library's own text and endpoint types, alone and inside a
// formatted write.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <memory>
#include <string>

#include "Korvane/LogFormat.h"
#include "Korvane/ServerAddress.h"
#include "RecordingSubscriber.h"

namespace Korvane {
namespace {

using testing::RecordingSubscriber;

// Two table-driven tests hand each row's format string and value to fmt::format and compare the
// result with the row's expected bytes. A third sends the same kinds of value through cLog::write
// to a RecordingSubscriber, covering the path from writer to recorded line. Format strings come
// from the tables at run time, so they pass through fmt::runtime.
struct TextCase {
  const char* name;
  String text;
  const char* format;
  const char* expected;
};

TEST(LogFormatTypesTest, StringFormatsAsUtf8) {
  // Literals are split before "b" because a hex escape takes every hex digit after it. The
  // explicit length 3 counts a, the lone surrogate and b.
  const TextCase cases[] = {
      {"ascii", String(u"alice"), "{}", "alice"},
      {"two- and three-byte forms", String(u"caf\u00E9 \u20AC"), "{}", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"surrogate pair", String(u"\U0001F600"), "{}", "\xF0\x9F\x98\x80"},
      {"unpaired surrogate",
       String(std::u16string_view(u"a\xD800"
                                  "b",
                                  3)),
       "{}",
       "a\xEF\xBF\xBD"
       "b"},
      {"empty", String(u""), "[{}]", "[]"},
      {"absent", String(), "{}", "(null)"},
      {"width and alignment", String(u"ab"), "{:>5}", "   ab"},
      {"precision", String(u"abcdef"), "{:.3}", "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmt::format(fmt::runtime(c.format), c.text), c.expected) << c.name;
  }
}

TEST(LogFormatTypesTest, IpAddressFormatsAsAddressAndPort) {
  struct EndpointCase {
    const char* address;
    std::int32_t port;
    const char* format;
    const char* expected;
  };
  // Port 70000 becomes 70000 - 65536 = 4464. Width applies to address and port as one text: 13
  // characters in a field of 15 get two leading spaces.
  const EndpointCase cases[] = {
      {"10.1.2.3", 2000, "{}", "10.1.2.3:2000"},
      {"255.255.255.255", 65535, "{}", "255.255.255.255:65535"},
      {"0.0.0.0", 0, "{}", "0.0.0.0:0"},
      {"127.0.0.1", 70000, "{}", "127.0.0.1:4464"},  // the port keeps its low 16 bits
      {"10.1.2.3", 2000, "<{:>15}>", "<  10.1.2.3:2000>"},
  };
  for (const auto& c : cases) {
    cIpAddress endpoint;
    endpoint.address(c.address, c.port);
    EXPECT_EQ(fmt::format(fmt::runtime(c.format), endpoint), c.expected) << c.address;
  }
}

// A server's texts and endpoint go straight into a formatted write.
TEST(LogFormatTypesTest, WriteTakesServerTextAndEndpoint) {
  // With the time display off, the recorded line is the message alone and can be compared exactly.
  auto log = std::make_shared<cLog>(0x1u, false);
  auto sub = RecordingSubscriber::Make();
  log->add__event_log(sub->Handler());
  auto server = std::make_shared<cServerAddress>();
  server->set_netAddress(u"10.1.2.3:2000");

  const std::int32_t written = log->write(0x1u, "connecting to {} at {}",
                                          server->get_netNameAddressExt(), *server->address());

  const std::string expected = "connecting to 10.1.2.3:2000 at 10.1.2.3:2000";
  ASSERT_EQ(sub->Texts().size(), 1u);
  EXPECT_EQ(sub->Texts()[0], expected);
  // The count is that of the finished text, 14 + 13 + 4 + 13 = 44.
  EXPECT_EQ(written, static_cast<std::int32_t>(expected.size()));
}

}  // namespace
}  // namespace Korvane
