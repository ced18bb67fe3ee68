// The subscribers' UTF-8 step: the four-unit ASCII run in front of the
// runtime's encoder gives the same bytes as the encoder alone.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "log/SubscriberText.h"

namespace Korvane::detail {
namespace {

struct Case {
  const char* what;
  std::u16string text;
  std::size_t ascii_prefix;  // what AsciiPrefixToUtf8 takes
};

const Case kCases[] = {
    {"empty", u"", 0},
    {"three ASCII: no whole group", u"abc", 0},
    {"four ASCII", u"abcd", 4},
    {"seven ASCII", u"abcdefg", 4},
    {"non-ASCII in the second group", u"abcde\u00e9fgh", 4},
    {"non-ASCII last in the first group", u"abc\u00e9defgh", 0},
    {"pair after eight ASCII", u"abcdefgh\U0001F600", 8},
    {"unpaired surrogate after four", std::u16string{u'a', u'b', u'c', u'd', 0xD800, u'e'}, 4},
    {"DEL is ASCII, U+0080 is not", u"\u007f\u007f\u007f\u007f\u0080", 4},
};

TEST(SubscriberTextTest, AsciiStepMatchesTheRuntimeEncoder) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string fast = "earlier ";
    std::string plain = fast;
    AppendUtf8(fast, c.text);
    AppendUtf8WithoutAsciiStep(plain, c.text);
    EXPECT_EQ(fast, plain);
  }
}

TEST(SubscriberTextTest, AsciiPrefixWritesWholeGroupsAndNothingPast) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string out(c.text.size() + 4, '#');  // '#' past what is written must stay
    const std::size_t n = AsciiPrefixToUtf8(c.text, out.data());
    EXPECT_EQ(n, c.ascii_prefix);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], static_cast<char>(c.text[i]));
    EXPECT_EQ(out.substr(n), std::string(out.size() - n, '#'));
  }
}

}  // namespace
}  // namespace Korvane::detail
