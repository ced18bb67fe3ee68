// Each conversion path (scalar, SSE2, AVX2, AVX-512: those this CPU runs)
// on its own, against ICU: ASCII text with one other character put at every
// position, starting at every alignment, around the block sizes of every
// path (8, 16, 32, 64), bounded by every room near the exact form; runs of
// other text with one irregular piece at every position; and random
// text longer than the stack buffer of the decoder, where the fast count
// decides its length.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "GuardedPages.h"
#include "Korvane/runtime/Exception.h"
#include "Korvane/runtime/String.h"
#include "Korvane/runtime/UTF8Encoding.h"
#include "runtime/Utf8.h"

namespace Korvane {
namespace {

using detail::Utf8Path;

std::string IcuEncode(std::u16string_view text) {
  std::string out(text.size() * 3 + 1, '\0');
  int32_t n = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n, text.data(),
                     static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::u16string IcuDecode(std::string_view bytes) {
  std::u16string out(bytes.size() + 1, u'\0');
  int32_t n = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &n, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

class Utf8PathTest : public ::testing::TestWithParam<Utf8Path> {
 protected:
  void SetUp() override {
    if (!detail::Utf8PathAvailable(GetParam()))
      GTEST_SKIP() << "this CPU, or its system, lacks the path";
    ASSERT_TRUE(detail::SetUtf8Path(GetParam()));
    ASSERT_EQ(detail::CurrentUtf8Path(), GetParam());
  }
  void TearDown() override { detail::SetUtf8Path(saved_); }

  // Every way the text is encoded, each checked against ICU's form: the
  // length, the unbounded encoder, and the bounded one with exactly the
  // room, more room, and one byte too little (refused, nothing written
  // past the room).
  static void ExpectEncodes(std::u16string_view text) {
    const std::string expected = IcuEncode(text);
    ASSERT_EQ(detail::Utf8Length(text), expected.size());
    std::string out(expected.size() + 40, '#');
    ASSERT_EQ(detail::EncodeUtf8(text, out.data()), expected.size());
    ASSERT_EQ(out.substr(0, expected.size()), expected);
    ASSERT_EQ(out.substr(expected.size()), std::string(40, '#'));  // nothing past the form
    for (const std::size_t slack : {std::size_t{0}, std::size_t{1}, std::size_t{33}}) {
      std::string bounded(expected.size() + slack + 1, '#');
      ASSERT_EQ(detail::EncodeUtf8Bounded(text, bounded.data(), expected.size() + slack),
                expected.size())
          << "slack " << slack;
      ASSERT_EQ(bounded.substr(0, expected.size()), expected);
      ASSERT_EQ(bounded.substr(expected.size()), std::string(slack + 1, '#'));
    }
    if (!expected.empty()) {
      std::string tight(expected.size(), '#');
      ASSERT_EQ(detail::EncodeUtf8Bounded(text, tight.data(), expected.size() - 1),
                detail::kDoesNotFit);
      ASSERT_EQ(tight.back(), '#');
    }
  }

  // Every way the bytes are decoded, against ICU: the count, a new text,
  // and a buffer of exactly the counted room (nothing written past it).
  static void ExpectDecodes(std::string_view bytes) {
    const std::u16string expected = IcuDecode(bytes);
    ASSERT_EQ(detail::Utf16Length(bytes), expected.size());
    ASSERT_EQ(String::FromUtf8(bytes).View(), expected);
    std::u16string exact(expected.size() + 1, u'#');
    ASSERT_EQ(detail::DecodeUtf8(bytes, exact.data(), expected.size()), expected.size());
    ASSERT_EQ(exact.back(), u'#');
    exact.pop_back();
    ASSERT_EQ(exact, expected);
    std::u16string roomy(bytes.size() + 1, u'#');
    ASSERT_EQ(detail::DecodeUtf8(bytes, roomy.data(), bytes.size()), expected.size());
    ASSERT_EQ(roomy.substr(0, expected.size()), expected);
    ASSERT_EQ(roomy.back(), u'#');
  }

 private:
  Utf8Path saved_ = detail::CurrentUtf8Path();
};

// One character that is not ASCII, as UTF-16 units. The lone surrogates
// encode as EF BF BD; the pair is split by nothing.
const std::u16string kOtherUnits[] = {
    u"\u00E9",                  // two bytes
    u"\u6771",                  // three bytes
    u"\U0001F600",              // a pair, four bytes
    std::u16string(1, 0xD800),  // unpaired lead
    std::u16string(1, 0xDC00),  // unpaired trail
    u"\u0080",                  // the first unit past ASCII
};

// One sequence that is not ASCII, well-formed or not.
const std::string kOtherBytes[] = {
    "\xC3\xA9",          // two bytes
    "\xE6\x9D\xB1",      // three bytes
    "\xF0\x9F\x98\x80",  // four bytes: two units
    "\x80",              // lone continuation
    "\xE6\x9D",          // truncated, before ASCII
    "\xF5",              // never a lead
    "\xFF\xFE",          // two bad bytes
};

// Lengths around every block size and twice it, and past a few blocks.
const std::size_t kLengths[] = {0,  1,  7,  8,  9,  15,  16,  17,  31,
                                32, 33, 63, 64, 65, 100, 127, 128, 129};

TEST_P(Utf8PathTest, EncodesOneOtherCharacterAtEveryPositionAndAlignment) {
  for (std::size_t align = 0; align < 32; ++align) {  // 32 units: 64 bytes
    for (const std::size_t length : kLengths) {
      std::u16string buffer(align + length + 2, u'x');
      std::u16string_view ascii(buffer.data() + align, length);
      ASSERT_NO_FATAL_FAILURE(ExpectEncodes(ascii)) << "align " << align << " length " << length;
      for (const std::u16string& other : kOtherUnits) {
        for (std::size_t at = 0; at + other.size() <= length; ++at) {
          std::u16string text(length, u'a');
          text.replace(at, other.size(), other);
          buffer.replace(align, length, text);
          ASSERT_NO_FATAL_FAILURE(ExpectEncodes(std::u16string_view(buffer.data() + align, length)))
              << "align " << align << " length " << length << " at " << at;
        }
      }
    }
  }
}

// Text that ends where memory stops, encoded into room that ends where
// memory stops, and its form decoded the same way, whole and cut inside
// its last sequence: a read past the text or the bytes, or a write past
// the room, faults. Every length to past the blocks of other text, with
// other characters and surrogates at its end, where the last block is
// loaded with a mask or the scalar loop takes over.
TEST_P(Utf8PathTest, ConvertsUpToTheEndOfReadableAndWritableMemory) {
  std::mt19937 random(7);
  const char16_t pool[] = {u'a', 0, 0xE9, 0x7FF, 0x800, 0x6771, 0xFFFF, 0xD83D, 0xDE00};
  for (std::size_t length = 0; length <= 140; ++length) {
    std::vector<std::u16string> texts(6, std::u16string(length, u'a'));
    for (std::size_t i = 0; i < length; ++i) {
      texts[4][i] = pool[random() % std::size(pool)];
      texts[5][i] = u'\u6771';
    }
    if (length >= 2) texts[1].replace(length - 2, 2, u"\U0001F600");  // a pair ends it
    if (length >= 1) {
      texts[2].back() = char16_t(0xD800);  // a lone lead ends it
      texts[3].front() = char16_t(0xDC00);
      texts[3].back() = u'\u00E9';
    }
    for (const std::u16string& text : texts) {
      const std::string form = IcuEncode(text);
      const testing::GuardedBytes units(2 * length);
      auto* const at_end = reinterpret_cast<char16_t*>(units.data());
      std::copy(text.begin(), text.end(), at_end);
      const std::u16string_view view(at_end, length);
      ASSERT_EQ(detail::Utf8Length(view), form.size()) << "length " << length;
      const testing::GuardedBytes exact(form.size());
      ASSERT_EQ(detail::EncodeUtf8(view, exact.data()), form.size()) << "length " << length;
      ASSERT_EQ(std::string(exact.data(), form.size()), form) << "length " << length;
      ASSERT_EQ(detail::EncodeUtf8Bounded(view, exact.data(), form.size()), form.size());
      ASSERT_EQ(std::string(exact.data(), form.size()), form) << "length " << length;
      if (!form.empty()) {
        const testing::GuardedBytes tight(form.size() - 1);
        ASSERT_EQ(detail::EncodeUtf8Bounded(view, tight.data(), form.size() - 1),
                  detail::kDoesNotFit)
            << "length " << length;
      }
      for (const std::size_t cut : {std::size_t{0}, std::size_t{1}}) {
        if (cut > form.size()) continue;
        const std::size_t n = form.size() - cut;
        const testing::GuardedBytes bytes(n);
        std::copy(form.begin(), form.begin() + static_cast<std::ptrdiff_t>(n), bytes.data());
        const std::string_view in(bytes.data(), n);
        const std::u16string expected = IcuDecode(in);
        ASSERT_EQ(detail::Utf16Length(in), expected.size()) << "length " << length;
        const testing::GuardedBytes decoded(2 * expected.size());
        auto* const out = reinterpret_cast<char16_t*>(decoded.data());
        ASSERT_EQ(detail::DecodeUtf8(in, out, expected.size()), expected.size());
        ASSERT_EQ(std::u16string_view(out, expected.size()), expected) << "length " << length;
        ASSERT_EQ(String::FromUtf8(in).View(), expected) << "length " << length;
      }
    }
  }
}

TEST_P(Utf8PathTest, DecodesOneOtherSequenceAtEveryPositionAndAlignment) {
  for (std::size_t align = 0; align < 64; ++align) {
    for (const std::size_t length : kLengths) {
      std::string buffer(align + length + 4, 'x');
      ASSERT_NO_FATAL_FAILURE(ExpectDecodes(std::string_view(buffer.data() + align, length)));
      for (const std::string& other : kOtherBytes) {
        for (std::size_t at = 0; at + other.size() <= length; ++at) {
          std::string bytes(length, 'a');
          bytes.replace(at, other.size(), other);
          buffer.replace(align, length, bytes);
          ASSERT_NO_FATAL_FAILURE(ExpectDecodes(std::string_view(buffer.data() + align, length)))
              << "align " << align << " length " << length << " at " << at;
        }
      }
    }
  }
}

const detail::Utf8Kernel& KernelOf(Utf8Path path) {
  switch (path) {
#if defined(__x86_64__)
    case Utf8Path::kSse2:
      return detail::Sse2Utf8Kernel();
    case Utf8Path::kAvx2:
      return detail::Avx2Utf8Kernel();
    case Utf8Path::kAvx512:
      return detail::Avx512Utf8Kernel();
#endif
    default:
      return detail::ScalarUtf8Kernel();
  }
}

// Text longer than the decoder's stack buffer is made at the length a fast
// count gives (exact for well-formed bytes; otherwise a second, exact count
// decides): ASCII with one other sequence anywhere, around the count's
// steps (32 and 128 bytes, 64 and 256 on the AVX-512 path), must still
// come out as ICU's.
TEST_P(Utf8PathTest, DecodesLongTextWithOneOtherSequenceAnywhere) {
  const detail::Utf8Kernel& kernel = KernelOf(GetParam());
  for (const std::size_t length : {std::size_t{640}, std::size_t{671}, std::size_t{705}}) {
    for (const std::string& other : kOtherBytes) {
      for (std::size_t at = 0; at + other.size() <= length; ++at) {
        std::string bytes(length, 'a');
        bytes.replace(at, other.size(), other);
        ASSERT_NO_FATAL_FAILURE(ExpectDecodes(bytes)) << "length " << length << " at " << at;
        const std::u16string expected = IcuDecode(bytes);
        if (expected.find(u'\uFFFD') == std::u16string::npos) {
          ASSERT_EQ(kernel.count_units(bytes), expected.size())
              << "length " << length << " at " << at;
        }
      }
    }
  }
}

// Runs of text that is not ASCII go through the vector paths in blocks;
// one irregular piece anywhere in such a run (an unpaired or split
// surrogate, an ill-formed or cut sequence) must give exactly ICU's
// result, whichever block it falls in and wherever the run starts.
std::u16string Repeat(std::u16string_view piece, std::size_t units) {
  std::u16string text;
  while (text.size() < units) text += piece;
  text.resize(units);
  if (!text.empty() && (text.back() & 0xFC00) == 0xD800) text.back() = u'z';  // no cut pair
  return text;
}

std::string Repeat(std::string_view piece, std::size_t bytes) {
  std::string text;
  while (text.size() + piece.size() <= bytes) text += piece;
  text.resize(bytes, 'z');
  return text;
}

TEST_P(Utf8PathTest, EncodesRunsOfOtherTextWithOneIrregularUnitAnywhere) {
  const std::u16string_view runs[] = {u"\u00E9\u0416",
                                      u"\u6771\u4EAC",
                                      u"\U0001F600",
                                      u"a\u00E9 \u6771\U0001F600\u0080\u07FF\uFFFF",
                                      u"\uE000\uD7FF\U0010FFFF\U00010000",
                                      std::u16string_view(u"\u00E9\0\u6771\U0001F600", 5)};
  // Each alone in its block, amid text that is regular: a unit past the
  // surrogates shares their top five bits (U+F800 on), and the lead before
  // another lead must not take it for its trail.
  const std::u16string irregular[] = {std::u16string(1, 0xD800),
                                      std::u16string(1, 0xDFFF),
                                      std::u16string{char16_t{0xDC00}, char16_t{0xD800}},
                                      std::u16string(1, 0xDBFF) + u"a",
                                      std::u16string{char16_t{0xDBFF}, char16_t{0xFFFF}},
                                      std::u16string{char16_t{0xD800}, char16_t{0xF800}},
                                      std::u16string{char16_t{0xD800}, char16_t{0xD800}},
                                      u"\U0001F600"};
  for (std::size_t align = 0; align < 8; ++align) {
    for (const std::size_t length :
         {std::size_t{24}, std::size_t{40}, std::size_t{71}, std::size_t{100}, std::size_t{135}}) {
      for (const std::u16string_view run : runs) {
        const std::u16string base = Repeat(run, length);
        std::u16string buffer(align + length + 2, u'x');
        buffer.replace(align, length, base);
        ASSERT_NO_FATAL_FAILURE(ExpectEncodes(std::u16string_view(buffer.data() + align, length)));
        for (const std::u16string& odd : irregular) {
          for (std::size_t at = 0; at + odd.size() <= length; ++at) {
            std::u16string text = base;
            text.replace(at, odd.size(), odd);
            buffer.replace(align, length, text);
            ASSERT_NO_FATAL_FAILURE(
                ExpectEncodes(std::u16string_view(buffer.data() + align, length)))
                << "align " << align << " length " << length << " at " << at;
          }
        }
      }
    }
  }
}

TEST_P(Utf8PathTest, DecodesRunsOfOtherBytesWithOneIllFormedSequenceAnywhere) {
  const std::string_view runs[] = {
      "\xC3\xA9\xD0\x96", "\xE6\x9D\xB1\xE4\xBA\xAC", "\xF0\x9F\x98\x80",
      "a\xC3\xA9 \xE6\x9D\xB1\xF0\x9F\x98\x80\xC2\x80",
      // the edges of the second byte's range after E0, ED, F0 and F4
      "\xE0\xA0\x80\xED\x9F\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\xEF\xBF\xBF",
      // no sequence of three or four bytes but the odd piece (the rest in
      // step with it), so the block after the one it starts in has none
      "a\xC3\xA9", "ab\xC3\xA9",
      // and the same with every continuation byte below 90, where a check
      // that wrongly trips on bytes from 90 up leaves the block to the odd
      // piece alone
      "ab\xD0\x80"};
  // Among them, stray continuation bytes after a sequence, and a lead cut
  // by a lead whose own continuation bytes make up the first one's count:
  // each is wrong only by where its sequences start.
  const std::string_view ill_formed[] = {"\x80",
                                         "\xBF\xBF",
                                         "\xC0\x80",
                                         "\xC1\xBF",
                                         "\xC2",
                                         "\xE0\x80\x80",
                                         "\xE0\x9F\xBF",
                                         "\xED\xA0\x80",
                                         "\xE6\x9D",
                                         "\xF0\x8F\xBF\xBF",
                                         "\xF4\x90\x80\x80",
                                         "\xF0\x9F\x98",
                                         "\xF5\x80",
                                         "\xFF",
                                         "\xC3\xA9\xA9",
                                         "\xE1\x80\x80\x80",
                                         "\xF4\x80\xC3\xA9"};
  for (std::size_t align = 0; align < 8; ++align) {
    for (const std::size_t length :
         {std::size_t{16}, std::size_t{33}, std::size_t{70}, std::size_t{140}, std::size_t{200}}) {
      for (const std::string_view run : runs) {
        const std::string base = Repeat(run, length);
        std::string buffer(align + length + 4, 'x');
        buffer.replace(align, length, base);
        ASSERT_NO_FATAL_FAILURE(ExpectDecodes(std::string_view(buffer.data() + align, length)));
        for (const std::string_view odd : ill_formed) {
          for (std::size_t at = 0; at + odd.size() <= length; ++at) {
            std::string bytes = base;
            bytes.replace(at, odd.size(), odd);
            buffer.replace(align, length, bytes);
            ASSERT_NO_FATAL_FAILURE(ExpectDecodes(std::string_view(buffer.data() + align, length)))
                << "align " << align << " length " << length << " at " << at;
          }
        }
      }
    }
  }
}

// Text past 512 bytes is counted fast and decoded into a text of that
// length; ill-formed bytes, whose length the fast count misjudges, must
// still decode exactly. Random runs of ASCII and of other sequences, with
// ill-formed ones among them.
TEST_P(Utf8PathTest, LongRandomTextMatchesIcuBothWays) {
  static const char* const kPieces[] = {
      "a",    "Zq9 ",     "hello world, ", "\xC3\xA9", "\xE6\x9D\xB1", "\xF0\x9F\x98\x80",
      "\x80", "\xE6\x9D", "\xF0\x9F",      "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "\xFF"};
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<std::size_t> ascii_only(0, 3);
  for (int round = 0; round < 60; ++round) {
    const bool well_formed = round % 3 == 0;
    std::string bytes;
    const std::size_t target = 500 + static_cast<std::size_t>(round) * 37;
    while (bytes.size() < target) {
      std::size_t piece = pick(rng);
      if (well_formed && piece > 5) piece = ascii_only(rng);
      bytes += kPieces[piece];
    }
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(ExpectDecodes(bytes));
    const std::u16string text = IcuDecode(bytes);
    ASSERT_NO_FATAL_FAILURE(ExpectEncodes(text));
  }
}

// Bytes whose fast count equals their size are decoded without room
// checks: ASCII, and ill-formed bytes the count misjudges to exactly that
// size (F0 90 80 then F5 count four units and decode to two). And texts of
// several megabytes.
TEST_P(Utf8PathTest, TextsCountedAsLongAsTheirBytesAndLongTextsDecodeExactly) {
  const std::string mixed_piece = "caf\xC3\xA9 \xE6\x9D\xB1\xF0\x9F\x98\x80 ";
  std::string huge_mixed;
  while (huge_mixed.size() < (std::size_t{5} << 20)) huge_mixed += mixed_piece;
  const std::string rows[] = {
      std::string(513, 'a'),
      std::string(600, 'a') + "\xF0\x90\x80\xF5",
      "\xF0\x90\x80\xF5" + std::string(600, 'a'),
      std::string(std::size_t{3} << 20, 'x'),
      huge_mixed,
      huge_mixed + "\xF0\x90\x80\xF5",
  };
  for (const std::string& bytes : rows) {
    SCOPED_TRACE(bytes.size());
    ASSERT_EQ(String::FromUtf8(bytes).View(), IcuDecode(bytes));
  }
}

// UTF8Encoding and String run on the path too, not only the helpers.
// Three bytes a unit, the most a unit gives alone, until a surrogate pair
// ends the text: its two units give four bytes, so (k-1) x U+20AC and a pair
// take 3k + 1 bytes, one more than 3k. A run that trusted three bytes a unit
// over the whole room would write the pair's last byte past it.
TEST_P(Utf8PathTest, PairAfterThreeByteUnitsIsRefusedOneByteShort) {
  for (std::size_t k = 32; k <= 200; ++k) {
    std::u16string text(k - 1, u'\u20AC');
    text += u"\U0001F600";
    const std::size_t room = 3 * k;
    std::string out(room + 8, '#');  // the room, then guard bytes
    ASSERT_EQ(detail::EncodeUtf8Bounded(text, out.data(), room), detail::kDoesNotFit) << "k " << k;
    ASSERT_EQ(out.substr(room), std::string(8, '#')) << "k " << k;
    // One byte more and it fits, exactly.
    std::string fits(room + 1 + 8, '#');
    ASSERT_EQ(detail::EncodeUtf8Bounded(text, fits.data(), room + 1), room + 1) << "k " << k;
    ASSERT_EQ(fits.substr(0, room + 1), IcuEncode(text)) << "k " << k;
    ASSERT_EQ(fits.substr(room + 1), std::string(8, '#')) << "k " << k;
  }
}

TEST_P(Utf8PathTest, PublicEntriesUseThePath) {
  const std::u16string text = u"0123456789abcdefghijklmnopqrstuvwxyz\u00E9\U0001F600";
  const std::string expected = IcuEncode(text);
  EXPECT_EQ(String(text).ToUtf8(), expected);
  std::vector<std::uint8_t> bytes(expected.size());
  EXPECT_EQ(UTF8Encoding().GetBytes(text, bytes, 0), static_cast<std::int32_t>(expected.size()));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
  EXPECT_EQ(String::FromNative(expected.c_str()).View(), text);
}

// Three pages, the third unreadable: text placed to end at the second
// page's edge shows any read past it.
class GuardedPage {
 public:
  GuardedPage() {
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* const mapped =
        ::mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped != MAP_FAILED) {
      base_ = static_cast<char*>(mapped);
      if (::mprotect(base_ + 2 * page_, page_, PROT_NONE) != 0) {
        ::munmap(base_, 3 * page_);
        base_ = nullptr;
      }
    }
  }
  ~GuardedPage() {
    if (base_ != nullptr) ::munmap(base_, 3 * page_);
  }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;
  [[nodiscard]] bool ok() const { return base_ != nullptr; }
  [[nodiscard]] char* begin() const { return base_; }
  [[nodiscard]] char* end() const { return base_ + 2 * page_; }
  [[nodiscard]] std::size_t page() const { return page_; }

 private:
  std::size_t page_ = 0;
  char* base_ = nullptr;
};

// What the scan of zero-terminated text must give: its length and, where a
// path tells it, whether every byte is ASCII.
void ExpectScans(const char* sz, std::string_view bytes, Utf8Path path) {
  bool ascii = true;
  for (const char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  const detail::NativeScan scan = detail::ScanNative(sz);
  ASSERT_EQ(scan.length, bytes.size());
  if (path == Utf8Path::kAvx512) {
    ASSERT_EQ(scan.ascii, ascii);
  } else {
    ASSERT_TRUE(!scan.ascii || ascii);
  }
}

// The scan of zero-terminated text reads whole lines and groups of lines
// around the text: at every start in a line, with zeros just before the
// text in its first line (not the text's end) and bytes past ASCII after
// its zero (not the text's), of lengths around a line, a group of four and
// a page; starting at each of the last bytes of a page and going on into
// the next, with bytes past ASCII before it; ending at the edge of a
// readable page, where nothing past the zero may be read, decoded as ICU
// does it too; and ASCII text with one byte past it anywhere.
TEST_P(Utf8PathTest, ScansNativeTextAtEveryStartAndUpToAPageEdge) {
  const std::size_t lengths[] = {0,   1,   2,   31,  32,  33,  63,  64,  65,  127, 128,
                                 129, 191, 255, 256, 257, 300, 511, 512, 513, 700, 1000};
  const std::string_view kinds[] = {"ascii text ", "caf\xC3\xA9 \xE6\x9D\xB1\xF0\x9F\x98\x80",
                                    "\x80\xFF\xC3"};
  GuardedPage guarded;
  ASSERT_TRUE(guarded.ok());
  for (const std::string_view kind : kinds) {
    for (const std::size_t length : lengths) {
      std::string bytes;
      while (bytes.size() < length) bytes += kind;
      bytes.resize(length);
      SCOPED_TRACE(::testing::Message() << "kind " << kind.size() << " length " << length);
      std::vector<char> buffer(256 + length + 64 + 256, '\xC3');
      char* const line =
          buffer.data() + (64 - reinterpret_cast<std::uintptr_t>(buffer.data()) % 64);
      for (std::size_t start = 0; start < 64; ++start) {
        std::fill(line, line + start, '\0');
        std::memcpy(line + start, bytes.data(), length);
        line[start + length] = '\0';
        ASSERT_NO_FATAL_FAILURE(ExpectScans(line + start, bytes, GetParam())) << "start " << start;
        line[start + length] = '\xC3';
      }
      for (std::size_t back = 1; back <= 320; ++back) {
        char* const start = guarded.begin() + guarded.page() - back;
        std::memset(start - 64, 0x80, 64);
        std::memcpy(start, bytes.data(), length);
        start[length] = '\0';
        ASSERT_NO_FATAL_FAILURE(ExpectScans(start, bytes, GetParam())) << "back " << back;
      }
      char* const edge = guarded.end() - length - 1;
      std::memcpy(edge, bytes.data(), length);
      edge[length] = '\0';
      ASSERT_NO_FATAL_FAILURE(ExpectScans(edge, bytes, GetParam()));
      ASSERT_EQ(String::FromUtf8(std::string_view(edge, length)).View(), IcuDecode(bytes));
    }
  }
  for (std::size_t length = 1; length <= 700; length += 13) {
    std::string bytes(length, 'a');
    std::vector<char> buffer(length + 64, '\0');
    for (std::size_t at = 0; at < length; ++at) {
      bytes[at] = '\xE9';
      std::memcpy(buffer.data(), bytes.data(), length);
      ASSERT_NO_FATAL_FAILURE(ExpectScans(buffer.data(), bytes, GetParam()))
          << "length " << length << " at " << at;
      bytes[at] = 'a';
    }
  }
}

// Text in the last bytes before an unreadable page: from every start in
// the page's last five lines, every length that keeps its zero in the
// page, bytes past ASCII filling the rest of the page after the zero. The
// scan may read a line, or four, only where they lie in the page; the
// first line, a lone line and the page's last line are each one byte from
// the edge at some start here.
TEST_P(Utf8PathTest, ScansNativeTextFromEveryStartNearAnUnreadablePage) {
  GuardedPage guarded;
  ASSERT_TRUE(guarded.ok());
  const std::string_view kinds[] = {"ascii text ", "caf\xC3\xA9 \xE6\x9D\xB1"};
  for (const std::string_view kind : kinds) {
    for (std::size_t back = 1; back <= 320; ++back) {
      char* const start = guarded.end() - back;
      for (std::size_t length = 0; length < back; ++length) {
        std::string bytes;
        while (bytes.size() < length) bytes += kind;
        bytes.resize(length);
        std::memcpy(start, bytes.data(), length);
        start[length] = '\0';
        std::fill(start + length + 1, guarded.end(), '\xC3');
        ASSERT_NO_FATAL_FAILURE(ExpectScans(start, bytes, GetParam()))
            << "kind " << kind.size() << " back " << back << " length " << length;
      }
    }
  }
}

std::string PathName(const ::testing::TestParamInfo<Utf8Path>& info) {
  switch (info.param) {
    case Utf8Path::kScalar:
      return "Scalar";
    case Utf8Path::kSse2:
      return "Sse2";
    case Utf8Path::kAvx2:
      return "Avx2";
    case Utf8Path::kAvx512:
      return "Avx512";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(EveryPath, Utf8PathTest,
                         ::testing::Values(Utf8Path::kScalar, Utf8Path::kSse2, Utf8Path::kAvx2,
                                           Utf8Path::kAvx512),
                         PathName);

// The path chosen at start is the fastest the CPU has; one it lacks is
// refused and leaves the choice alone.
TEST(Utf8PathChoiceTest, StartsOnTheFastestAvailablePath) {
  EXPECT_TRUE(detail::Utf8PathAvailable(Utf8Path::kScalar));
  const Utf8Path now = detail::CurrentUtf8Path();
  EXPECT_TRUE(detail::Utf8PathAvailable(now));
#if defined(__x86_64__)
  EXPECT_TRUE(detail::Utf8PathAvailable(Utf8Path::kSse2));
  const Utf8Path fastest_below = __builtin_cpu_supports("avx2") ? Utf8Path::kAvx2 : Utf8Path::kSse2;
  EXPECT_EQ(now, detail::Utf8PathAvailable(Utf8Path::kAvx512) ? Utf8Path::kAvx512 : fastest_below);
#else
  EXPECT_FALSE(detail::SetUtf8Path(Utf8Path::kSse2));
  EXPECT_EQ(detail::CurrentUtf8Path(), now);
#endif
}

#if defined(__x86_64__)
// The CPU's features as the system lists them in /proc/cpuinfo, apart from
// the library's own test; absent when there is no such list. Linux lists
// the AVX-512 ones only where it saves their registers.
std::optional<std::set<std::string>> SystemCpuFlags() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string word; words >> word;) flags.insert(word);
    return flags;
  }
  return std::nullopt;
}

// The AVX-512 path is offered exactly where the CPU and the system support
// every instruction it uses.
TEST(Utf8PathChoiceTest, Avx512IsOfferedWhereTheSystemListsItsInstructions) {
  const std::optional<std::set<std::string>> flags = SystemCpuFlags();
  if (!flags) GTEST_SKIP() << "/proc/cpuinfo lists no CPU flags here";
  bool all = true;
  for (const char* flag : {"avx512f", "avx512bw", "avx512vl", "avx512cd", "avx512vbmi",
                           "avx512_vbmi2", "bmi1", "bmi2", "popcnt"}) {
    all = all && flags->count(flag) != 0;
  }
  EXPECT_EQ(detail::Utf8PathAvailable(Utf8Path::kAvx512), all);
}
#endif

}  // namespace
}  // namespace Korvane
