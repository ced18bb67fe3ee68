// The subscribers' UTF-8 step: a record's text appended to what the line
// already holds, in UTF-8, with U+FFFD for an unpaired surrogate.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "log/SubscriberText.h"

namespace Korvane::detail {
namespace {

struct Case {
  const char* what;
  std::u16string text;
  std::string utf8;
};

const Case kCases[] = {
    {"empty", u"", ""},
    {"ASCII", u"abcdefg", "abcdefg"},
    {"two-byte form", u"caf\u00e9", "caf\xc3\xa9"},
    {"three-byte form", u"\u4e2d", "\xe4\xb8\xad"},
    {"pair after ASCII", u"abcdefgh\U0001F600", "abcdefgh\xf0\x9f\x98\x80"},
    {"unpaired surrogate", std::u16string{u'a', 0xD800, u'b'},
     "a\xef\xbf\xbd"
     "b"},
    {"DEL is ASCII, U+0080 is not", u"\u007f\u0080", "\x7f\xc2\x80"},
    // Long enough for the encoder's block paths, non-ASCII past the first block.
    {"long with a late non-ASCII unit", std::u16string(40, u'x') + u"\u00e9",
     std::string(40, 'x') + "\xc3\xa9"},
};

TEST(SubscriberTextTest, AppendsTheUtf8FormAfterWhatIsThere) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string out = "earlier ";
    AppendUtf8(out, c.text);
    EXPECT_EQ(out, "earlier " + c.utf8);
  }
}

}  // namespace
}  // namespace Korvane::detail
