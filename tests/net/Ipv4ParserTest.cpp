#include "net/Ipv4Parser.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace Korvane::detail {
namespace {

struct Accepted {
  const char* text;
  std::uint32_t address;  // host byte order
};

constexpr Accepted kAccepted[] = {
    {"0", 0},
    {"10.1.2.3", 0x0A010203},
    {"10.1", 0x0A000001},       // the last part fills three bytes
    {"1.2.65535", 0x0102FFFF},  // ... or two
    {"1.16777215", 0x01FFFFFF},
    {"255.255.255.255", 0xFFFFFFFF},  // the value inet_addr reports failure with
    {"0xffffffff", 0xFFFFFFFF},
    {"0XFFFFFFFF", 0xFFFFFFFF},
    {"4294967295", 0xFFFFFFFF},
    {"037777777777", 0xFFFFFFFF},
    {"010.0x10.8.00", 0x08100800},  // octal, hex and decimal parts mixed
    {"0x7f.1", 0x7F000001},
    {"0x0000000000ff.0", 0xFF000000},  // leading zeros do not count toward the limit
    {"00000000000000000000001", 1},
};

TEST(Ipv4Parser, AcceptsTheNumericForms) {
  for (const Accepted& row : kAccepted) {
    EXPECT_EQ(ParseIpv4(row.text), std::optional<std::uint32_t>(row.address)) << row.text;
  }
}

constexpr const char* kRefused[] = {
    "",
    ".",
    "1.",
    ".1",
    "1..2",
    "1.2.3.4.5",
    "256.1",
    "1.2.3.256",
    "1.256.3.4",
    "4294967296",
    "1.16777216",
    "1.2.65536",
    "0x100000000",
    "99999999999999999999999",  // long enough to wrap a 64-bit accumulator
    "08",
    "09.1",
    "0x",
    "0x.1",
    "0xg",
    "1.2.3.4 ",
    " 1.2.3.4",
    "1.2.3.4 x",
    "1.2.3.4\n",
    "+1",
    "-1",
    "1e3",
    "1,2",
    "localhost",
    "\xEF\xBC\x91",  // fullwidth 1
};

TEST(Ipv4Parser, RefusesEverythingElse) {
  for (const char* text : kRefused) EXPECT_EQ(ParseIpv4(text), std::nullopt) << text;
}

std::u16string Widen(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// The UTF-16 form gives what the narrow form gives, and refuses units above
// U+007F even where their low byte is a digit, a dot or an x.
TEST(Ipv4Parser, Utf16FormAgreesWithTheNarrowForm) {
  for (const Accepted& row : kAccepted) {
    EXPECT_EQ(ParseIpv4(Widen(row.text)), std::optional<std::uint32_t>(row.address)) << row.text;
  }
  for (const char* text : kRefused) {
    EXPECT_EQ(ParseIpv4(Widen(text)), std::nullopt) << text;
  }
  for (const char16_t* text : {u"1\u0130.2.3.4", u"\u0131", u"1.2.3.\u0134", u"1\u012E2",
                               u"0\u0178ff", u"0x\u0166f", u"\uFF11"}) {
    EXPECT_EQ(ParseIpv4(std::u16string_view(text)), std::nullopt);
  }
  std::uint32_t address = 0xDEADBEEF;
  EXPECT_FALSE(ParseIpv4(std::u16string_view(u"1.2.3.4 "), &address));
  EXPECT_EQ(address, 0xDEADBEEF);  // a refusal leaves the output alone
}

// The host part of host:port text: what the text before the first ":"
// gives, found in the same pass; the zero-terminated form stops at the
// terminator as the view form stops at the end.
struct HostPart {
  std::u16string_view text;
  std::size_t end;  // npos: not numeric
  std::uint32_t address;
};

constexpr std::size_t kNotNumeric = std::u16string_view::npos;

const HostPart kHostParts[] = {
    {u"10.1.2.3:2000", 8, 0x0A010203},
    {u"10.1.2.3", 8, 0x0A010203},
    {u"10.1.2.3:", 8, 0x0A010203},
    {u"10.1.2.3:4:5", 8, 0x0A010203},  // the first colon ends the host
    {u"0x0a.010:1", 8, 0x0A000008},
    {u"0:1", 1, 0},
    {u"0x:1", kNotNumeric, 0},  // x without a hex digit: trailing text, not a stop
    {u"10.1.2.3x:1", kNotNumeric, 0},
    {u"10.1.2.3 :1", kNotNumeric, 0},
    {u"10.1.2.:1", kNotNumeric, 0},
    {u":1", kNotNumeric, 0},
    {u"", kNotNumeric, 0},
    {u"1.2.3.4.5:1", kNotNumeric, 0},
    {u"256.1.1.1:1", kNotNumeric, 0},
    {u"1\u0130.2.3.4:1", kNotNumeric, 0},
    {std::u16string_view(u"10.1.2.3\0:1", 11), kNotNumeric, 0},
};

TEST(Ipv4Parser, HostPartEndsAtTheFirstColon) {
  for (const HostPart& row : kHostParts) {
    const std::string label(row.text.begin(), row.text.end());
    std::uint32_t address = 0xDEADBEEF;
    EXPECT_EQ(ParseIpv4Host(row.text, &address), row.end) << label;
    EXPECT_EQ(address, row.end == kNotNumeric ? 0xDEADBEEF : row.address) << label;
    // The zero-terminated form, on text without an embedded zero.
    if (row.text.find(u'\0') != std::u16string_view::npos) continue;
    const std::u16string terminated(row.text);
    address = 0xDEADBEEF;
    const char16_t* stop = ParseIpv4Host(terminated.c_str(), &address);
    EXPECT_EQ(stop == nullptr ? kNotNumeric : static_cast<std::size_t>(stop - terminated.c_str()),
              row.end)
        << label;
    EXPECT_EQ(address, row.end == kNotNumeric ? 0xDEADBEEF : row.address) << label;
  }
}

// Every short text over digits, dots, x, colons and a zero unit: the host
// part gives what ParseIpv4 gives for the text before the first colon, and
// the zero-terminated form what the view form gives for the text before the
// first zero.
TEST(Ipv4Parser, HostPartAgreesWithTheWholeTextParser) {
  static constexpr char16_t kAlphabet[] = {u'0', u'1', u'8', u'f', u'x', u'.', u':', u'\0'};
  constexpr std::size_t kLetters = std::size(kAlphabet);
  std::u16string text;
  for (std::size_t length = 0; length <= 6; ++length) {
    std::size_t combinations = 1;
    for (std::size_t i = 0; i < length; ++i) combinations *= kLetters;
    text.assign(length, u'0');
    for (std::size_t n = 0; n < combinations; ++n) {
      for (std::size_t i = 0, rest = n; i < length; ++i, rest /= kLetters) {
        text[i] = kAlphabet[rest % kLetters];
      }
      const std::u16string_view view(text);
      const std::u16string_view host = view.substr(0, view.find(u':'));
      std::uint32_t expected = 0;
      const bool numeric = ParseIpv4(host, &expected);
      std::uint32_t address = 0;
      const std::size_t end = ParseIpv4Host(view, &address);
      ASSERT_EQ(end, numeric ? host.size() : kNotNumeric) << n << '/' << length;
      if (numeric) {
        ASSERT_EQ(address, expected) << n << '/' << length;
      }

      const std::u16string_view before_zero = view.substr(0, view.find(u'\0'));
      std::uint32_t in_range = 0;
      const std::size_t range_end = ParseIpv4Host(before_zero, &in_range);
      std::uint32_t terminated = 0;
      const char16_t* stop = ParseIpv4Host(text.c_str(), &terminated);
      ASSERT_EQ(stop == nullptr ? kNotNumeric : static_cast<std::size_t>(stop - text.c_str()),
                range_end)
          << n << '/' << length;
      if (stop != nullptr) {
        ASSERT_EQ(terminated, in_range) << n << '/' << length;
      }
    }
  }
}

// The platform's inet_aton takes the same forms, but lets trailing text after
// white space through; on text without white space both must agree exactly.
void ExpectSameAsInetAton(const std::string& text) {
  in_addr platform{};
  const bool platform_ok = inet_aton(text.c_str(), &platform) != 0;
  const std::optional<std::uint32_t> ours = ParseIpv4(text);
  ASSERT_EQ(ours.has_value(), platform_ok) << '"' << text << '"';
  if (ours) {
    ASSERT_EQ(*ours, ntohl(platform.s_addr)) << '"' << text << '"';
  }
}

TEST(Ipv4Parser, AgreesWithInetAtonOnEveryShortText) {
  static constexpr char kAlphabet[] = "0179xXfg.";
  constexpr std::size_t kLetters = sizeof kAlphabet - 1;
  std::string text;
  // Every text of up to five characters from the alphabet.
  for (std::size_t length = 0; length <= 5; ++length) {
    std::size_t combinations = 1;
    for (std::size_t i = 0; i < length; ++i) combinations *= kLetters;
    text.assign(length, '0');
    for (std::size_t n = 0; n < combinations; ++n) {
      for (std::size_t i = 0, rest = n; i < length; ++i, rest /= kLetters) {
        text[i] = kAlphabet[rest % kLetters];
      }
      ExpectSameAsInetAton(text);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(Ipv4Parser, AgreesWithInetAtonOnRandomAddresses) {
  std::mt19937_64 random(20240611);
  auto pick = [&random](std::uint64_t bound) { return random() % bound; };
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const std::uint64_t parts = 1 + pick(5);
    for (std::uint64_t p = 0; p < parts; ++p) {
      if (p > 0) text += pick(20) == 0 ? ".." : ".";
      // Mostly values near the limits of a part, sometimes past them.
      const std::uint64_t limits[] = {0x100, 0x10000, 0x1000000, 0x100000000, 0x200000000};
      const std::uint64_t value = pick(limits[pick(5)] + 2);
      char digits[40];
      switch (pick(4)) {
        case 0:
          std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
          break;
        case 1:
          std::snprintf(digits, sizeof digits, "0%llo", static_cast<unsigned long long>(value));
          break;
        case 2:
          std::snprintf(digits, sizeof digits, "0x%llx", static_cast<unsigned long long>(value));
          break;
        default:
          std::snprintf(digits, sizeof digits, "0%llu", static_cast<unsigned long long>(value));
          break;  // octal or not
      }
      text += digits;
    }
    ExpectSameAsInetAton(text);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace Korvane::detail
