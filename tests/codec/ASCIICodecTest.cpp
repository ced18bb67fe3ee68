// ASCIICodec: growth of the scratch buffers, the whole UTF-8 form of
// non-ASCII text, reuse of the result pointer, errors and the state they
// leave, injected allocation failures, and use by a derived class.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "GuardedPages.h"
#include "Korvane/Codec.h"
#include "Korvane/runtime/Exception.h"

namespace Korvane {
namespace {

using testing::AllocationScope;
using testing::RaisedUnderFailure;

// Opens the codec's protected state to the tests; a derived class may use
// the fields and set_char.
class ProbeCodec : public ASCIICodec {
 public:
  using ASCIICodec::set_char;
  [[nodiscard]] std::int32_t capacity() const { return char_size; }
  [[nodiscard]] const char* chars() const { return p_char; }
  [[nodiscard]] const std::uint8_t* bytes() const { return p_gc_byte; }
};

// What the codec looks like from outside a call: capacity, buffers and the
// native text in p_char.
struct Snapshot {
  std::int32_t capacity;
  const char* chars;
  const std::uint8_t* bytes;
  std::string text;
  bool operator==(const Snapshot&) const = default;
};

Snapshot Take(const ProbeCodec& codec) {
  return {codec.capacity(), codec.chars(), codec.bytes(), codec.chars()};
}

std::u16string Repeat(std::u16string_view unit, std::size_t count) {
  std::u16string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

std::string Repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

struct GrowthRow {
  const char* what;
  std::u16string text;
  std::int32_t capacity_after;
  std::string native;  // the expected result
};

// Applied in order to ONE codec: buffers grow and never shrink.
const GrowthRow kGrowthSequence[] = {
    {"empty", u"", 256, ""},
    {"255 ascii fit the first buffers", Repeat(u"a", 255), 256, Repeat("a", 255)},
    {"256 ascii grow both to 257", Repeat(u"b", 256), 257, Repeat("b", 256)},
    {"100 ascii keep 257", Repeat(u"c", 100), 257, Repeat("c", 100)},
    {"256 ascii need no growth now", Repeat(u"d", 256), 257, Repeat("d", 256)},
    {"U+00E9 gives its whole form", u"\u00E9", 257, "\xC3\xA9"},
    {"200 x U+00E9: 400 bytes, grow to 401", Repeat(u"\u00E9", 200), 401, Repeat("\xC3\xA9", 200)},
    {"embedded U+0000 ends the text", std::u16string(u"ab\0cd", 5), 401, "ab"},
    {"unpaired surrogate", std::u16string{u'x', char16_t(0xD800), u'y'}, 401, "x\xEF\xBF\xBDy"},
};

TEST(ASCIICodecTest, GrowthSequenceOnOneCodec) {
  ProbeCodec codec;
  EXPECT_EQ(codec.capacity(), 256);
  for (const GrowthRow& row : kGrowthSequence) {
    SCOPED_TRACE(row.what);
    const char* native = codec.unicode2ascii(row.text);
    EXPECT_EQ(native, codec.chars());
    EXPECT_EQ(std::string(native), row.native);
    EXPECT_EQ(codec.capacity(), row.capacity_after);
  }
}

// Each on a fresh codec: the form's length, not the count of UTF-16 units,
// decides growth; the new capacity is that length plus one.
const GrowthRow kFreshCodecRows[] = {
    {"127 x U+00E9: 254 bytes fit", Repeat(u"\u00E9", 127), 256, Repeat("\xC3\xA9", 127)},
    {"128 x U+00E9: 256 bytes grow to 257", Repeat(u"\u00E9", 128), 257, Repeat("\xC3\xA9", 128)},
    {"85 x U+20AC: 255 bytes fit", Repeat(u"\u20AC", 85), 256, Repeat("\xE2\x82\xAC", 85)},
    {"86 x U+20AC: 258 bytes grow to 259", Repeat(u"\u20AC", 86), 259, Repeat("\xE2\x82\xAC", 86)},
    {"64 pairs: 128 units, 256 bytes", Repeat(u"\U0001F600", 64), 257,
     Repeat("\xF0\x9F\x98\x80", 64)},
    {"200 x U+00E9 on a new codec", Repeat(u"\u00E9", 200), 401, Repeat("\xC3\xA9", 200)},
    // The part after U+0000 is not returned but still counts for growth.
    {"zero, then a long tail", std::u16string(u"a\0", 2) + Repeat(u"\u00E9", 300), 603, "a"},
};

TEST(ASCIICodecTest, NonAsciiTextGivesItsWholeFormAndGrowsByIt) {
  for (const GrowthRow& row : kFreshCodecRows) {
    SCOPED_TRACE(row.what);
    ProbeCodec codec;
    const char* native = codec.unicode2ascii(row.text);
    EXPECT_EQ(std::string(native), row.native);
    EXPECT_EQ(codec.capacity(), row.capacity_after);
  }
}

TEST(ASCIICodecTest, WorkAreaHoldsTheWholeFormAndResultIsZeroFilledAfterItsEnd) {
  ProbeCodec codec;
  const std::u16string text = std::u16string(u"ab\0\u00E9", 4);  // 61 62 00 C3 A9
  const char* native = codec.unicode2ascii(text);
  EXPECT_EQ(std::memcmp(codec.bytes(), "ab\0\xC3\xA9", 5), 0);
  EXPECT_EQ(std::memcmp(native, "ab\0\0\0\0", 6), 0);
}

// Forms of every length around the copy's word size and the switch to
// memchr, with U+0000 nowhere or at any position: the result is the form
// up to the zero, then zeros to the form's end and one more, even over an
// earlier, longer result; the work area holds the whole form.
TEST(ASCIICodecTest, ResultEndsAtTheFirstZeroForEveryLengthAndPosition) {
  ProbeCodec codec;
  for (std::size_t length = 0; length <= 80; ++length) {
    for (std::size_t zero = 0; zero <= length; ++zero) {  // zero == length: none
      std::u16string text;
      for (std::size_t k = 0; k < length; ++k) text += static_cast<char16_t>(u'A' + k % 26);
      if (zero < length) text[zero] = u'\0';
      static_cast<void>(codec.unicode2ascii(std::u16string(200, u'#')));  // stale bytes
      const char* native = codec.unicode2ascii(text);
      for (std::size_t k = 0; k <= length; ++k) {
        const char expected = k < zero ? static_cast<char>(text[k]) : '\0';
        ASSERT_EQ(native[k], expected)
            << "length " << length << ", zero at " << zero << ", byte " << k;
      }
      ASSERT_EQ(native[length + 1], '#') << "length " << length << ": written past the form";
      for (std::size_t k = 0; k < length; ++k) {  // the work area: the whole form, zero and all
        ASSERT_EQ(codec.bytes()[k], static_cast<std::uint8_t>(text[k]))
            << "length " << length << ", zero at " << zero << ", work byte " << k;
      }
    }
  }
}

// Other characters before and after a U+0000, in text short and long: the
// result ends at the zero's byte and the work area holds the whole form.
TEST(ASCIICodecTest, ZeroAfterOtherCharactersEndsTheResultAtItsByte) {
  struct Row {
    std::u16string text;
    std::string form;
  };
  const std::string long_tail(100, 'z');
  const Row rows[] = {
      {std::u16string(u"\u00E9\0x", 3), std::string("\xC3\xA9\0x", 4)},
      {std::u16string(u"\u6771a\0\u00E9", 4), std::string("\xE6\x9D\xB1"
                                                          "a\0\xC3\xA9",
                                                          7)},
      {std::u16string(u"\U0001F600\0", 3), std::string("\xF0\x9F\x98\x80\0", 5)},
      {std::u16string(1, 0xD800) + std::u16string(1, u'\0'), std::string("\xEF\xBF\xBD\0", 4)},
      {std::u16string(u"\u00E9\0", 2) + std::u16string(100, u'z'),
       std::string("\xC3\xA9\0", 3) + long_tail},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.form);
    ProbeCodec codec;
    static_cast<void>(codec.unicode2ascii(std::u16string(150, u'#')));  // stale bytes
    const char* native = codec.unicode2ascii(row.text);
    const std::size_t zero = row.form.find('\0');
    EXPECT_EQ(std::string(native, zero), row.form.substr(0, zero));
    EXPECT_EQ(std::string(native + zero, row.form.size() - zero + 1),
              std::string(row.form.size() - zero + 1, '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(codec.bytes()), row.form.size()), row.form);
  }
}

// The UTF-8 form of `text`, a lone surrogate giving U+FFFD, written out
// one code point at a time.
std::string FormOf(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    const bool lead = c >= 0xD800 && c <= 0xDBFF;
    if (lead && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Long text goes through the codec in parts. A U+0000, a pair, a lone lead
// or trail, or a lead before a pair, put at and around every multiple of
// 4096 units, in ASCII and in mixed text: the work area holds the whole
// form, the result is the form up to its first zero byte and zeros to its
// end and one more. Each on a fresh codec (which grows at once), on one
// with room for as many bytes as units (which finds a longer form too long
// only at its end, and grows), on one with room for exactly the form, and
// on one with room for three bytes a unit.
TEST(ASCIICodecTest, LongTextGivesTheSameFormWhereverItsCharactersFall) {
  constexpr std::size_t kUnits = 17000;
  std::u16string ascii;
  std::u16string mixed;
  const std::u16string piece = u"caf\u00E9 \u6771\u4EAC \U0001F600 na\u00EFve ";
  for (std::size_t k = 0; ascii.size() < kUnits; ++k) ascii += static_cast<char16_t>(u'a' + k % 26);
  while (mixed.size() < kUnits) mixed += piece;
  mixed.resize(kUnits);
  const std::u16string specials[] = {
      std::u16string(1, u'\0'),
      u"\U0001F600",
      std::u16string(1, char16_t(0xD800)),
      std::u16string(1, char16_t(0xDC00)),
      std::u16string(1, char16_t(0xD800)) + u"\U0001F600",
  };
  enum class Room { kFresh, kOfTheUnits, kOfTheForm, kThreeBytesAUnit };
  for (const std::u16string* base : {&ascii, &mixed}) {
    for (const std::u16string& special : specials) {
      for (std::size_t border = 4096; border < kUnits; border += 4096) {
        for (std::size_t at = border - 2; at <= border + 1; ++at) {
          std::u16string text = *base;
          text.replace(at, special.size(), special);
          const std::string form = FormOf(text);
          const std::size_t zero = std::min(form.find('\0'), form.size());
          for (const Room room :
               {Room::kFresh, Room::kOfTheUnits, Room::kOfTheForm, Room::kThreeBytesAUnit}) {
            ProbeCodec codec;
            if (room == Room::kOfTheUnits) codec.set_char(static_cast<std::int32_t>(kUnits));
            if (room == Room::kOfTheForm) codec.set_char(static_cast<std::int32_t>(form.size()));
            if (room == Room::kThreeBytesAUnit)
              codec.set_char(static_cast<std::int32_t>(3 * kUnits));
            if (room != Room::kFresh) {  // stale bytes
              const std::size_t stale = static_cast<std::size_t>(codec.capacity()) - 1;
              static_cast<void>(codec.unicode2ascii(std::u16string(stale, u'#')));
            }
            const char* native = codec.unicode2ascii(text);
            const std::string where = (base == &ascii ? "ascii" : "mixed") + std::string(", ") +
                                      std::to_string(special[0]) + " at " + std::to_string(at) +
                                      ", room " + std::to_string(static_cast<int>(room));
            ASSERT_GE(static_cast<std::size_t>(codec.capacity()), form.size() + 1) << where;
            ASSERT_EQ(std::string(reinterpret_cast<const char*>(codec.bytes()), form.size()), form)
                << where;
            ASSERT_EQ(std::string(native, zero), form.substr(0, zero)) << where;
            ASSERT_EQ(std::string(native + zero, form.size() - zero + 1),
                      std::string(form.size() - zero + 1, '\0'))
                << where;
          }
        }
      }
    }
  }
}

// A long form found too long for the room only in its last part: when the
// buffers then fail to grow, the result of the call before is still there.
TEST(ASCIICodecTest, LongFormTooLongAtItsEndKeepsTheCodecWhenGrowingFails) {
  constexpr std::size_t kUnits = 20000;
  ProbeCodec codec;
  codec.set_char(static_cast<std::int32_t>(kUnits));
  static_cast<void>(codec.unicode2ascii(std::u16string(kUnits, u'#')));
  const Snapshot before = Take(codec);
  std::u16string units(kUnits, u'a');
  units.back() = u'\u00E9';  // one byte more than the room
  const String text(units);
  EXPECT_EQ(RaisedUnderFailure(0, [&] { (void)codec.unicode2ascii(text); }),
            "OutOfMemoryException");
  EXPECT_EQ(Take(codec), before);
  EXPECT_EQ(std::string(codec.unicode2ascii(text)), FormOf(units));
  EXPECT_EQ(codec.capacity(), static_cast<std::int32_t>(kUnits + 2));
}

TEST(ASCIICodecTest, EarlierPointerShowsTheNewerResult) {
  ProbeCodec codec;
  const char* first = codec.unicode2ascii(u"first text");
  const char* second = codec.unicode2ascii(u"2nd");
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first, "2nd");

  // ascii2unicode leaves p_char alone while no growth is needed.
  EXPECT_EQ(codec.ascii2unicode("something else"), String(u"something else"));
  EXPECT_STREQ(first, "2nd");

  // Growth replaces the buffer (the earlier pointer is then dead).
  const char* grown = codec.unicode2ascii(Repeat(u"g", 300));
  EXPECT_NE(grown, first);
  EXPECT_EQ(codec.chars(), grown);
}

struct DecodeRow {
  const char* what;
  std::string native;
  std::u16string text;
  std::int32_t capacity_after;
};

const DecodeRow kDecodeRows[] = {
    {"empty", "", u"", 256},
    {"ascii", "host.example", u"host.example", 256},
    {"two-byte", "caf\xC3\xA9", u"caf\u00E9", 256},
    {"byte-order mark is kept", "\xEF\xBB\xBFx", u"\uFEFFx", 256},
    {"ill-formed: one U+FFFD per maximal subpart", "\x61\xF1\x80\x80\xE1\x80\xC2\x62",
     u"a\uFFFD\uFFFD\uFFFDb", 256},
    {"encoded surrogate", "\xED\xA0\x90", u"\uFFFD\uFFFD\uFFFD", 256},
    {"255 bytes fit", Repeat("z", 255), Repeat(u"z", 255), 256},
    {"256 bytes grow to 257", Repeat("z", 256), Repeat(u"z", 256), 257},
    {"300 x C3 A9: 600 bytes grow to 601", Repeat("\xC3\xA9", 300), Repeat(u"\u00E9", 300), 601},
};

TEST(ASCIICodecTest, NativeTextDecodesThroughTheWorkArea) {
  for (const DecodeRow& row : kDecodeRows) {
    SCOPED_TRACE(row.what);
    ProbeCodec codec;
    EXPECT_EQ(codec.ascii2unicode(row.native.c_str()), String(row.text));
    EXPECT_EQ(codec.capacity(), row.capacity_after);
    // The bytes and their zero were copied into the work area.
    EXPECT_EQ(std::memcmp(codec.bytes(), row.native.c_str(), row.native.size() + 1), 0);
  }
}

TEST(ASCIICodecTest, RoundTripThroughTheSameCodec) {
  ProbeCodec codec;
  for (const std::u16string& text :
       {std::u16string(u""), std::u16string(u"plain"), std::u16string(u"Gr\u00FC\u00DFe \u20AC"),
        std::u16string(u"\U0001F600 \U0010FFFF"), Repeat(u"\u00E9x", 400)}) {
    // unicode2ascii's result lives in p_char; ascii2unicode reads it from there.
    EXPECT_EQ(codec.ascii2unicode(codec.unicode2ascii(text)), String(text));
  }
}

// A derived class may hand in native text that lies in its own work area,
// at its start or overlapping where the copy puts it: the bytes as they
// were before the copy are decoded.
class WorkAreaCodec : public ASCIICodec {
 public:
  [[nodiscard]] String DecodeFromWorkArea(const std::string& native, std::size_t offset) {
    std::memcpy(p_gc_byte + offset, native.c_str(), native.size() + 1);
    return ascii2unicode(reinterpret_cast<const char*>(p_gc_byte + offset));
  }
};

TEST(ASCIICodecTest, NativeTextInsideTheWorkAreaDecodesAsItWas) {
  const std::string natives[] = {"plain ascii text",
                                 "Gr\xC3\xBC\xC3\x9F"
                                 "e \xE2\x82\xAC",
                                 std::string(200, 'q')};
  for (const std::string& native : natives) {
    for (const std::size_t offset : {0u, 1u, 3u, 17u}) {
      SCOPED_TRACE(native + " at " + std::to_string(offset));
      WorkAreaCodec codec;
      EXPECT_EQ(codec.DecodeFromWorkArea(native, offset), String::FromUtf8(native));
    }
  }
}

// A codec whose work area is filled with a mark before each conversion, so
// that what the conversion copied there is told apart from what was there.
class MarkedWorkAreaCodec : public ASCIICodec {
 public:
  void Mark() { std::memset(p_gc_byte, '#', static_cast<std::size_t>(char_size)); }
  [[nodiscard]] std::string WorkArea(std::size_t bytes) const {
    return {reinterpret_cast<const char*>(p_gc_byte), bytes};
  }
};

// ASCII is copied into the work area while it is decoded, and other text
// is copied before: either way the work area ends with the bytes and their
// zero, at every length around the copy's 64-byte steps.
TEST(ASCIICodecTest, WorkAreaHoldsTheBytesAndTheirZeroAtEveryLength) {
  MarkedWorkAreaCodec codec;
  for (const std::string_view piece :
       {std::string_view("abcdefg"), std::string_view("\xC3\xA9z")}) {
    for (std::size_t length = 0; length <= 300; ++length) {
      std::string native;
      while (native.size() < length) native += piece;
      native.resize(length);
      if (length > 0 && static_cast<unsigned char>(native.back()) == 0xC3) native.back() = 'q';
      SCOPED_TRACE(native);
      codec.Mark();
      EXPECT_EQ(codec.ascii2unicode(native.c_str()), String::FromUtf8(native));
      EXPECT_EQ(codec.WorkArea(length + 1), std::string(native.c_str(), length + 1));
    }
  }
}

TEST(ASCIICodecTest, AbsentInputRaisesNullReferenceAndChangesNothing) {
  ProbeCodec codec;
  (void)codec.unicode2ascii(u"before");
  const Snapshot before = Take(codec);
  EXPECT_THROW((void)codec.unicode2ascii(String()), NullReferenceException);
  EXPECT_EQ(Take(codec), before);
  EXPECT_THROW((void)codec.ascii2unicode(nullptr), NullReferenceException);
  EXPECT_EQ(Take(codec), before);
}

TEST(ASCIICodecTest, SetCharFollowsItsRule) {
  ProbeCodec codec;
  const Snapshot first = Take(codec);
  // Below the capacity (negative included) nothing changes.
  for (const std::int32_t sz : {-1, 0, 100, 255}) {
    EXPECT_TRUE(codec.set_char(sz));
    EXPECT_EQ(Take(codec), first) << sz;
  }
  // At or above it both buffers become sz + 1.
  EXPECT_TRUE(codec.set_char(256));
  EXPECT_EQ(codec.capacity(), 257);
  EXPECT_TRUE(codec.set_char(1000));
  EXPECT_EQ(codec.capacity(), 1001);
  EXPECT_STREQ(codec.chars(), "");  // fresh buffer, empty text
  // A capacity of 2^31 cannot be counted: the argument error, no change.
  const Snapshot grown = Take(codec);
  EXPECT_THROW(codec.set_char(std::numeric_limits<std::int32_t>::max()), ArgumentException);
  EXPECT_EQ(Take(codec), grown);
}

TEST(ASCIICodecTest, ConversionsWithinCapacityAllocateNothing) {
  ProbeCodec codec;
  // Texts are made before counting: making a text is an allocation.
  const String ascii = Repeat(u"a", 255);
  const String wide = Repeat(u"\u00E9", 127);  // 254 bytes
  const String longer = Repeat(u"a", 256);
  const std::string native = Repeat("\xC3\xA9", 100);
  {
    AllocationScope scope;
    (void)codec.unicode2ascii(ascii);
    (void)codec.unicode2ascii(wide);
    EXPECT_EQ(scope.Count(), 0u);
  }
  {
    AllocationScope scope;
    const String text = codec.ascii2unicode(native.c_str());
    EXPECT_EQ(scope.Count(), 1u);  // the returned text's one block
  }
  {
    AllocationScope scope;
    const String text = codec.ascii2unicode("");
    EXPECT_EQ(scope.Count(), 0u);  // the empty text is shared
  }
  {
    AllocationScope scope;  // growth: exactly the two new buffers
    (void)codec.unicode2ascii(longer);
    EXPECT_EQ(scope.Count(), 2u);
  }
}

// Past 512 bytes the text's length comes from a fast count and it is
// decoded once into its block; ill-formed bytes, whose length that count
// misjudges, are counted again and take a second block at most.
TEST(ASCIICodecTest, LongNativeTextDecodesIntoOneBlock) {
  ProbeCodec codec;
  const std::string well_formed = Repeat("caf\xC3\xA9 \xE6\x9D\xB1 \xF0\x9F\x98\x80 ", 100);
  // Lone continuation bytes: the count takes them for part of a character,
  // the decoding gives a U+FFFD for each.
  const std::string ill_formed = Repeat("caf\x80\x80 ", 100);
  (void)codec.ascii2unicode(well_formed.c_str());  // grows the buffers
  (void)codec.ascii2unicode(ill_formed.c_str());
  {
    AllocationScope scope;
    const String text = codec.ascii2unicode(well_formed.c_str());
    EXPECT_EQ(scope.Count(), 1u);
    EXPECT_EQ(text.Length(), 1000);  // 15 bytes, 10 units a piece
  }
  {
    AllocationScope scope;
    const String text = codec.ascii2unicode(ill_formed.c_str());
    EXPECT_LE(scope.Count(), 2u);
    EXPECT_EQ(text.View().substr(0, 6), u"caf\uFFFD\uFFFD ");
    EXPECT_EQ(text.Length(), 600);
  }
}

TEST(ASCIICodecTest, AllocationFailureRaisesOutOfMemoryAndKeepsTheCodec) {
  const std::u16string long_text = Repeat(u"\u00E9", 200);
  const std::string long_native = Repeat("n", 500);
  // after = 0: the first new buffer fails; after = 1: the second (the first
  // must then be released: the leak checker of ASan sees it otherwise).
  for (const std::size_t after : {std::size_t{0}, std::size_t{1}}) {
    SCOPED_TRACE(after);
    ProbeCodec codec;
    (void)codec.unicode2ascii(u"kept");
    const Snapshot before = Take(codec);

    EXPECT_EQ(RaisedUnderFailure(after, [&] { (void)codec.unicode2ascii(long_text); }),
              "OutOfMemoryException");
    EXPECT_EQ(Take(codec), before);
    EXPECT_EQ(RaisedUnderFailure(after, [&] { (void)codec.ascii2unicode(long_native.c_str()); }),
              "OutOfMemoryException");
    EXPECT_EQ(Take(codec), before);

    // Still usable, and grows normally once memory is back.
    EXPECT_EQ(std::string(codec.unicode2ascii(long_text)), Repeat("\xC3\xA9", 200));
    EXPECT_EQ(codec.capacity(), 401);
  }
}

TEST(ASCIICodecTest, FailureToMakeTheDecodedTextRaisesOutOfMemory) {
  ProbeCodec codec;
  (void)codec.unicode2ascii(u"kept");
  const Snapshot before = Take(codec);
  // No growth needed, so the only allocation is the text's block.
  EXPECT_EQ(RaisedUnderFailure(0, [&] { (void)codec.ascii2unicode("short"); }),
            "OutOfMemoryException");
  EXPECT_EQ(Take(codec), before);
  // The bytes were copied into the work area all the same, ASCII or not.
  MarkedWorkAreaCodec marked;
  for (const char* native : {"short", "caf\xC3\xA9"}) {
    marked.Mark();
    EXPECT_EQ(RaisedUnderFailure(0, [&] { (void)marked.ascii2unicode(native); }),
              "OutOfMemoryException");
    EXPECT_EQ(marked.WorkArea(std::strlen(native) + 1),
              std::string(native, std::strlen(native) + 1));
  }
}

TEST(ASCIICodecTest, ConstructionFailureRaisesOutOfMemoryAndLeaksNothing) {
  for (const std::size_t after : {std::size_t{0}, std::size_t{1}}) {
    EXPECT_EQ(RaisedUnderFailure(after, [] { ASCIICodec codec; }), "OutOfMemoryException") << after;
  }
}

// A derived class that sizes its buffers up front through set_char, and
// reads the whole form, embedded zeros included, from the work area.
class PresizedCodec : public ASCIICodec {
 public:
  explicit PresizedCodec(std::int32_t capacity) { set_char(capacity - 1); }
  [[nodiscard]] std::int32_t capacity() const { return char_size; }
  [[nodiscard]] std::string WholeForm(const String& text) {
    (void)unicode2ascii(text);
    return {reinterpret_cast<const char*>(p_gc_byte),
            static_cast<std::size_t>(GetByteCount(text.View()))};
  }
};

TEST(ASCIICodecTest, DerivedClassUsesTheFieldsAndSetChar) {
  PresizedCodec codec(1024);
  EXPECT_EQ(codec.capacity(), 1024);
  const String text = Repeat(u"\u00E9", 500);  // 1000 bytes
  {
    AllocationScope scope;
    EXPECT_EQ(std::strlen(codec.unicode2ascii(text)), 1000u);
    EXPECT_EQ(scope.Count(), 0u);
  }
  EXPECT_EQ(codec.capacity(), 1024);
  EXPECT_EQ(codec.WholeForm(std::u16string(u"a\0\u00E9", 3)), std::string("a\0\xC3\xA9", 4));

  PresizedCodec small(16);  // smaller than the first 256: set_char keeps 256
  EXPECT_EQ(small.capacity(), 256);
}

// A derived class may give its buffers back (no buffers, no capacity), as a
// codec whose set_char has yet to run: each conversion then grows the
// buffers to what it needs first, as ascii2unicode does, instead of writing
// through the absent p_char.
class ReleasingCodec : public ASCIICodec {
 public:
  [[nodiscard]] std::int32_t capacity() const { return char_size; }
  void Release() {
    delete[] p_char;
    delete[] p_gc_byte;
    p_char = nullptr;
    p_gc_byte = nullptr;
    char_size = 0;
  }
};

TEST(ASCIICodecTest, CodecWhoseBuffersWereGivenBackGrowsAgain) {
  struct Row {
    const char* what;
    std::u16string text;
    std::string native;
  };
  const Row rows[] = {
      {"empty", u"", ""},
      {"short ascii", u"hello", "hello"},
      {"short other", u"caf\u00E9", "caf\xC3\xA9"},
      {"long ascii", Repeat(u"x", 300), Repeat("x", 300)},
      {"long other", Repeat(u"\u00E9", 9000), Repeat("\xC3\xA9", 9000)},
  };
  for (const Row& row : rows) {
    ReleasingCodec codec;
    codec.Release();
    EXPECT_EQ(std::string(codec.unicode2ascii(row.text)), row.native) << row.what;
    EXPECT_EQ(codec.capacity(), static_cast<std::int32_t>(row.native.size() + 1)) << row.what;
    codec.Release();
    EXPECT_EQ(codec.ascii2unicode(row.native.c_str()).View(), row.text) << row.what;
  }
}

// A derived class may hand the codec buffers of its own. Given buffers
// that end where memory stops, with room for exactly the form and its
// terminator or for three bytes a unit, a conversion writes nothing past
// them: short text, text of one piece, and long text in several, with a
// pair, a lone lead or a U+0000 at the end of a piece.
class LendingCodec : public ASCIICodec {
 public:
  [[nodiscard]] const std::uint8_t* bytes() const { return p_gc_byte; }
  [[nodiscard]] const char* chars() const { return p_char; }
  // Converts `text` with the codec's buffers replaced by those given, then
  // puts its own back.
  const char* ConvertIn(char* chars, std::uint8_t* bytes, std::int32_t size, const String& text) {
    char* const own_chars = p_char;
    std::uint8_t* const own_bytes = p_gc_byte;
    const std::int32_t own_size = char_size;
    p_char = chars;
    p_gc_byte = bytes;
    char_size = size;
    const char* native = unicode2ascii(text);
    EXPECT_EQ(char_size, size) << "grew";
    p_char = own_chars;
    p_gc_byte = own_bytes;
    char_size = own_size;
    return native;
  }
};

TEST(ASCIICodecTest, LentBuffersThatEndWhereMemoryStopsAreNotWrittenPast) {
  std::vector<std::u16string> texts;
  for (const std::size_t length : {0U, 1U, 8U, 21U, 64U, 65U, 200U, 8192U, 8193U, 16385U}) {
    for (const char16_t* end : {u"", u"\U0001F600", u"\xD800", u"\u00E9"}) {
      std::u16string text = Repeat(u"ab\u6771", length / 3 + 1).substr(0, length);
      text += end;
      texts.push_back(text);
      if (length > 8192) {  // across the border of the first piece
        text[8191] = char16_t(0xD83D);
        text[8192] = char16_t(0xDE00);
        texts.push_back(text);
        text[8191] = char16_t(0xD800);
        texts.push_back(text);
        text[8191] = u'\0';
        texts.push_back(text);
      }
    }
  }
  LendingCodec codec;
  for (const std::u16string& text : texts) {
    const std::string form = FormOf(text);
    const std::size_t zero = std::min(form.find('\0'), form.size());
    for (const std::size_t size : {form.size() + 1, 3 * text.size() + 1}) {
      if (size < form.size() + 1) continue;
      const testing::GuardedBytes chars(size);
      const testing::GuardedBytes bytes(size);
      std::memset(chars.data(), '#', size);
      const char* native =
          codec.ConvertIn(chars.data(), reinterpret_cast<std::uint8_t*>(bytes.data()),
                          static_cast<std::int32_t>(size), text);
      ASSERT_EQ(native, chars.data());
      ASSERT_EQ(std::string(bytes.data(), form.size()), form) << text.size() << " units";
      ASSERT_EQ(std::string(native, zero), form.substr(0, zero)) << text.size() << " units";
      ASSERT_EQ(std::string(native + zero, form.size() - zero + 1),
                std::string(form.size() - zero + 1, '\0'))
          << text.size() << " units";
    }
  }
}

TEST(ASCIICodecTest, SeparateCodecsOnSeparateThreadsAreIndependent) {
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([t, &mismatches] {
      ASCIICodec codec;
      const std::u16string text = Repeat(u"\u00E9", 50 * (t + 1));
      const std::string expected = Repeat("\xC3\xA9", 50 * (t + 1));
      for (int i = 0; i < 200; ++i) {
        if (codec.unicode2ascii(text) != expected) ++mismatches[t];
        if (codec.ascii2unicode(expected.c_str()) != String(text)) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace Korvane
