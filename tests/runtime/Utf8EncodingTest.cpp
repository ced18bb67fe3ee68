// UTF8Encoding and the UTF-8 helpers behind it. The decoder is the
// library's own: it is checked against hand-worked expectations and, on
// random, ill-formed and exhaustive inputs, against two ICU oracles, the
// converter framework (ucnv) and u_strFromUTF8WithSub; encoding against
// u_strToUTF8WithSub.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Korvane/runtime/Exception.h"
#include "Korvane/runtime/String.h"
#include "Korvane/runtime/UTF8Encoding.h"
#include "runtime/Utf8.h"

namespace Korvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string_view AsChars(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::string Hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// ICU's UTF-8 converter with U+FFFD substitution.
std::u16string IcuConverterDecode(const Bytes& bytes) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open("UTF-8", &status);
  EXPECT_TRUE(U_SUCCESS(status));
  ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
  std::u16string out(bytes.size() + 1, u'\0');
  const int32_t n = ucnv_toUChars(conv, out.data(), static_cast<int32_t>(out.size()),
                                  reinterpret_cast<const char*>(bytes.data()),
                                  static_cast<int32_t>(bytes.size()), &status);
  ucnv_close(conv);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::u16string Decode(const Bytes& bytes) {
  const String text = UTF8Encoding().GetString(bytes);
  EXPECT_FALSE(text.IsNull());
  return std::u16string(text.View());
}

constexpr char16_t R = u'\uFFFD';

struct DecodeCase {
  const char* what;
  Bytes bytes;
  std::u16string text;
};

const DecodeCase kDecodeCases[] = {
    {"empty", {}, u""},
    {"ascii with embedded zero", {0x61, 0x00, 0x62}, std::u16string(u"a\0b", 3)},
    {"byte-order mark is kept", {0xEF, 0xBB, 0xBF, 0x41}, u"\uFEFFA"},
    {"two-byte", {0xC3, 0xA9}, u"\u00E9"},
    {"last before surrogates", {0xED, 0x9F, 0xBF}, u"\uD7FF"},
    {"first after surrogates", {0xEE, 0x80, 0x80}, u"\uE000"},
    {"U+FFFF", {0xEF, 0xBF, 0xBF}, u"\uFFFF"},
    {"four-byte", {0xF0, 0x9F, 0x98, 0x80}, u"\U0001F600"},
    {"U+10FFFF", {0xF4, 0x8F, 0xBF, 0xBF}, u"\U0010FFFF"},
    // The Unicode standard's own example of maximal subparts.
    {"mixed truncations", {0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62}, {u'a', R, R, R, u'b'}},
    {"encoded surrogate ED A0 90", {0xED, 0xA0, 0x90}, {R, R, R}},
    {"encoded surrogate ED A0 80", {0xED, 0xA0, 0x80}, {R, R, R}},
    {"encoded low surrogate", {0xED, 0xBF, 0xBF}, {R, R, R}},
    {"truncated two-byte at end", {0xC3}, {R}},
    {"truncated three-byte at end", {0xE2, 0x82}, {R}},
    {"truncated four-byte at end", {0xF0, 0x9F, 0x98}, {R}},
    {"truncated three-byte before ascii", {0xE2, 0x82, 0x41}, {R, u'A'}},
    {"truncated four-byte before lead", {0xF0, 0x9F, 0xC3, 0xA9}, {R, u'\u00E9'}},
    {"overlong C0 80", {0xC0, 0x80}, {R, R}},
    {"overlong C1 BF", {0xC1, 0xBF}, {R, R}},
    {"overlong E0 80 80", {0xE0, 0x80, 0x80}, {R, R, R}},
    {"overlong E0 9F BF", {0xE0, 0x9F, 0xBF}, {R, R, R}},
    {"overlong F0 80 80 80", {0xF0, 0x80, 0x80, 0x80}, {R, R, R, R}},
    {"above U+10FFFF F4 90 80 80", {0xF4, 0x90, 0x80, 0x80}, {R, R, R, R}},
    {"lead F5", {0xF5, 0x80, 0x80, 0x80}, {R, R, R, R}},
    {"bytes F8 FE FF", {0xF8, 0xFE, 0xFF}, {R, R, R}},
    {"lone continuation", {0x80}, {R}},
    {"run of continuations", {0xBF, 0x80, 0x80, 0x80, 0x80}, {R, R, R, R, R}},
    {"continuation after complete", {0xC3, 0xA9, 0xA9}, {u'\u00E9', R}},
};

TEST(Utf8DecodeTest, IllFormedInputMatchesHandWorkedResultAndIcu) {
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(std::string(c.what) + ": " + Hex(c.bytes));
    EXPECT_EQ(Decode(c.bytes), c.text);
    EXPECT_EQ(IcuConverterDecode(c.bytes), c.text);
    EXPECT_EQ(detail::Utf16Length(AsChars(c.bytes)), c.text.size());
  }
}

// ICU's string function with U+FFFD substitution.
std::u16string IcuStringDecode(std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  std::u16string out(bytes.size() + 1, u'\0');
  int32_t n = 0;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Every way in: UTF8Encoding, String::FromUtf8, String::FromNative (for
// text without zero bytes), the counting pass and the decoding into a
// buffer of exactly the counted size.
void ExpectDecodesAs(const Bytes& bytes, const std::u16string& expected) {
  ASSERT_EQ(Decode(bytes), expected);
  ASSERT_EQ(std::u16string(String::FromUtf8(AsChars(bytes)).View()), expected);
  const std::string native(AsChars(bytes));
  if (native.find('\0') == std::string::npos) {
    ASSERT_EQ(std::u16string(String::FromNative(native.c_str()).View()), expected);
  }
  ASSERT_EQ(detail::Utf16Length(AsChars(bytes)), expected.size());
  std::u16string out(expected.size() + 1, u'#');
  ASSERT_EQ(detail::DecodeUtf8(AsChars(bytes), out.data(), expected.size()), expected.size());
  ASSERT_EQ(out.back(), u'#');  // nothing past the room
  out.pop_back();
  ASSERT_EQ(out, expected);
}

// Bytes chosen to hit sequence boundaries often: ASCII (in runs, so that
// the eight-at-a-time path starts and stops at every offset), every kind of
// lead, continuation bytes at the edges of the ranges that leads allow.
Bytes RandomBytes(std::mt19937& rng, std::size_t max_length) {
  static constexpr std::array<std::uint8_t, 24> kPool = {
      0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
      0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  std::uniform_int_distribution<std::size_t> length(0, max_length);
  std::uniform_int_distribution<std::size_t> pick(0, kPool.size() - 1);
  std::uniform_int_distribution<int> any(0, 255);
  Bytes bytes(length(rng));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    switch (pick(rng) % 6) {
      case 0:
        bytes[i] = static_cast<std::uint8_t>(any(rng));
        break;
      case 1:  // a run of ASCII
        for (std::size_t run = pick(rng); run > 0 && i < bytes.size(); --run, ++i) {
          bytes[i] = static_cast<std::uint8_t>(0x20 + any(rng) % 0x5F);
        }
        if (i < bytes.size()) bytes[i] = kPool[pick(rng)];
        break;
      default:
        bytes[i] = kPool[pick(rng)];
        break;
    }
  }
  return bytes;
}

TEST(Utf8DecodeTest, RandomInputMatchesBothIcuOracles) {
  std::mt19937 rng(20240229);
  for (int i = 0; i < 4000; ++i) {
    const Bytes bytes = RandomBytes(rng, i % 4 == 0 ? 600 : 40);  // some past the stack buffer
    SCOPED_TRACE(Hex(bytes));
    const std::u16string expected = IcuConverterDecode(bytes);
    ASSERT_EQ(IcuStringDecode(AsChars(bytes)), expected);
    ExpectDecodesAs(bytes, expected);
  }
}

// Well-formed text of every length of sequence, long and short, decodes
// back to what it was encoded from.
TEST(Utf8DecodeTest, WellFormedTextRoundTrips) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::uint32_t> plane(0, 3);
  for (const std::size_t length : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                                   std::size_t{300}, std::size_t{2000}}) {
    std::u16string text;
    while (text.size() < length) {
      const std::uint32_t ranges[][2] = {
          {0x20, 0x7F}, {0x80, 0x7FF}, {0x800, 0xD7FF}, {0x10000, 0x10FFFF}};
      const auto* r = ranges[plane(rng)];
      const std::uint32_t cp = std::uniform_int_distribution<std::uint32_t>(r[0], r[1])(rng);
      if (cp >= 0x10000) {
        text += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        text += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        text += static_cast<char16_t>(cp);
      }
    }
    const std::string utf8 = String(text).ToUtf8();
    SCOPED_TRACE(length);
    ExpectDecodesAs(Bytes(utf8.begin(), utf8.end()), text);
  }
}

// Every lead byte (and every other byte) followed by up to three bytes from
// the edges of the continuation ranges, each also followed by ASCII: all
// ways a sequence can be cut short or go wrong, one U+FFFD per maximal
// subpart as ICU gives. The second byte's range depends on the lead; the
// later ones are plain continuation bytes, so their edges suffice.
TEST(Utf8DecodeTest, EveryLeadWithEveryBoundaryTailMatchesIcu) {
  static constexpr std::uint8_t kSecond[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                                             0xA0, 0xBF, 0xC0, 0xC2, 0xF0};
  static constexpr std::uint8_t kLater[] = {0x41, 0x7F, 0x80, 0xBF, 0xC0};
  for (int lead = 0; lead < 256; ++lead) {
    for (const std::uint8_t a : kSecond) {
      for (const std::uint8_t b : kLater) {
        for (const std::uint8_t c : kLater) {
          const Bytes bytes = {static_cast<std::uint8_t>(lead), a, b, c};
          for (std::size_t size = 1; size <= bytes.size(); ++size) {
            if (size < 4 && bytes[size] != 0x41) continue;  // each prefix once
            const Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
            const std::u16string expected = IcuStringDecode(AsChars(part));
            const String ours = String::FromUtf8(AsChars(part));
            ASSERT_EQ(std::u16string(ours.View()), expected) << Hex(part);
            ASSERT_EQ(detail::Utf16Length(AsChars(part)), expected.size()) << Hex(part);
          }
        }
      }
    }
  }
}

// Decoding never writes past the room it is given, even when the caller
// gives too little.
TEST(Utf8DecodeTest, TooLittleRoomWritesNothing) {
  const Bytes bytes = {0x61, 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80};  // a, e acute, a pair: 4 units
  for (std::size_t room = 0; room < 4; ++room) {
    std::u16string out(5, u'#');
    EXPECT_EQ(detail::DecodeUtf8(AsChars(bytes), out.data(), room), 0u) << room;
    EXPECT_EQ(out, u"#####") << room;
  }
}

struct EncodeCase {
  const char* what;
  std::u16string text;
  Bytes bytes;
};

const EncodeCase kEncodeCases[] = {
    {"empty", u"", {}},
    {"ascii, no byte-order mark", u"A", {0x41}},
    {"U+0000", std::u16string(1, u'\0'), {0x00}},
    {"last one-byte", u"\u007F", {0x7F}},
    {"first two-byte", u"\u0080", {0xC2, 0x80}},
    {"e acute", u"\u00E9", {0xC3, 0xA9}},
    {"last two-byte", u"\u07FF", {0xDF, 0xBF}},
    {"first three-byte", u"\u0800", {0xE0, 0xA0, 0x80}},
    {"U+FEFF as a character", u"\uFEFF", {0xEF, 0xBB, 0xBF}},
    {"U+FFFF", u"\uFFFF", {0xEF, 0xBF, 0xBF}},
    {"pair", u"\U0001F600", {0xF0, 0x9F, 0x98, 0x80}},
    {"highest pair", u"\U0010FFFF", {0xF4, 0x8F, 0xBF, 0xBF}},
    {"lone high", {char16_t(0xD800)}, {0xEF, 0xBF, 0xBD}},
    {"lone low", {char16_t(0xDC00)}, {0xEF, 0xBF, 0xBD}},
    {"high before ascii", {char16_t(0xDBFF), u'a'}, {0xEF, 0xBF, 0xBD, 0x61}},
    {"reversed pair", {char16_t(0xDC00), char16_t(0xD800)}, {0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}},
    {"two highs then low",
     {char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)},
     {0xEF, 0xBF, 0xBD, 0xF0, 0x90, 0x80, 0x80}},
};

Bytes Encode(const UTF8Encoding& enc, std::u16string_view text) {
  Bytes out(3 * text.size());
  out.resize(static_cast<std::size_t>(enc.GetBytes(text, out, 0)));
  return out;
}

TEST(Utf8EncodeTest, TableOfCharactersAndUnpairedSurrogates) {
  const UTF8Encoding enc;
  for (const EncodeCase& c : kEncodeCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Hex(Encode(enc, c.text)), Hex(c.bytes));
    EXPECT_EQ(enc.GetByteCount(c.text), static_cast<std::int32_t>(c.bytes.size()));
    EXPECT_EQ(String(c.text).ToUtf8(), std::string(AsChars(c.bytes)));
  }
}

Bytes IcuEncode(const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::string out(3 * text.size() + 1, '\0');
  int32_t n = 0;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n, text.data(),
                     static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  return Bytes(out.begin(), out.begin() + n);
}

TEST(Utf8EncodeTest, RandomTextMatchesIcu) {
  static constexpr std::array<char16_t, 12> kPool = {0x0000, 0x0041, 0x007F, 0x0080,
                                                     0x07FF, 0x0800, 0xD7FF, 0xD800,
                                                     0xDBFF, 0xDC00, 0xDFFF, 0xFFFF};
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> length(0, 16);
  std::uniform_int_distribution<std::size_t> pick(0, kPool.size() - 1);
  const UTF8Encoding enc;
  for (int i = 0; i < 2000; ++i) {
    std::u16string text(length(rng), u'\0');
    for (auto& c : text) c = kPool[pick(rng)];
    const Bytes expected = IcuEncode(text);
    ASSERT_EQ(Hex(Encode(enc, text)), Hex(expected));
    ASSERT_EQ(detail::Utf8Length(text), expected.size());
  }
}

TEST(Utf8EncodeTest, GetBytesWritesAtTheIndexAndNeverPastTheRoom) {
  const UTF8Encoding enc;
  const std::u16string text = u"a\u00E9\u20AC";  // 1 + 2 + 3 bytes
  constexpr std::uint8_t kSentinel = 0xAA;

  Bytes buffer(10, kSentinel);
  EXPECT_EQ(enc.GetBytes(text, buffer, 2), 6);
  EXPECT_EQ(Hex(buffer), "AA AA 61 C3 A9 E2 82 AC AA AA");

  // Exactly enough room, then one byte less: the error, and the byte after
  // the room (the sentinel) untouched.
  Bytes exact(7, kSentinel);
  EXPECT_EQ(enc.GetBytes(text, std::span(exact).first(6), 0), 6);
  EXPECT_EQ(exact[6], kSentinel);
  for (const std::size_t room : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{5}}) {
    Bytes small(room + 1, kSentinel);
    EXPECT_THROW((void)enc.GetBytes(text, std::span(small).first(room), 0), ArgumentException)
        << "room " << room;
    EXPECT_EQ(small[room], kSentinel) << "room " << room;
  }

  // The index must lie in 0..size; at size only the empty text fits.
  Bytes four(4, kSentinel);
  EXPECT_THROW((void)enc.GetBytes(u"a", four, -1), ArgumentException);
  EXPECT_THROW((void)enc.GetBytes(u"a", four, 5), ArgumentException);
  EXPECT_THROW((void)enc.GetBytes(u"a", four, 4), ArgumentException);
  EXPECT_EQ(enc.GetBytes(u"", four, 4), 0);
  EXPECT_EQ(enc.GetBytes(u"", std::span<std::uint8_t>(), 0), 0);
  EXPECT_EQ(Hex(four), "AA AA AA AA");
}

TEST(Utf8EncodeTest, BoundedEncoderRefusesExactlyWhenTooLong) {
  const std::u16string text = u"\U0001F600x\u00E9";  // 4 + 1 + 2 = 7 bytes
  for (std::size_t capacity = 0; capacity <= 8; ++capacity) {
    std::string out(capacity, '\0');
    const std::size_t n = detail::EncodeUtf8Bounded(text, out.data(), capacity);
    EXPECT_EQ(n, capacity >= 7 ? 7 : detail::kDoesNotFit) << "capacity " << capacity;
  }
}

}  // namespace
}  // namespace Korvane
