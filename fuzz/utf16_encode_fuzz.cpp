// UTF-16 to UTF-8 on arbitrary code units, on every conversion path this
// CPU runs, against ICU's u_strToUTF8WithSub with U+FFFD for unpaired
// surrogates, byte for byte: UTF8Encoding's
// GetByteCount and GetBytes, and the codec's unicode2ascii with its buffer
// rules (the buffers grow to the form's length + 1 exactly when that length
// is the capacity or more, never shrink, the pointer returned stays the same
// between growths, and the result is zero-terminated, cut at the first
// U+0000 and zero-filled to the form's length). ascii2unicode of the result
// must decode as ICU decodes it, under the same growth rule.
//
// Input: a sequence of conversions on one codec. Each takes one byte: the
// low 3 bits shift the text's start by that many code units from an aligned
// block, the high 5 bits pick its length, from a table of lengths around
// every block size the conversion may use (8 to 64 units, the 256-byte first
// capacity, 1024) or, for 31, from the next byte: four units a step below
// 224, and above it lengths around the multiples of the 8192 units the codec
// encodes a long text by, so that a pair or a lone surrogate may fall on
// their borders. The text's units are drawn
// in turn from the rest of the input, read as little-endian UTF-16 and
// repeated as needed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "IcuReference.h"
#include "Korvane/Codec.h"
#include "Korvane/runtime/Exception.h"
#include "Korvane/runtime/String.h"
#include "runtime/Utf8.h"

namespace {

// Shows the codec's buffers to the checks.
class OpenCodec : public Korvane::ASCIICodec {
 public:
  [[nodiscard]] std::int32_t Capacity() const { return char_size; }
  [[nodiscard]] const char* Chars() const { return p_char; }
};

constexpr std::size_t kLengths[] = {0,   1,   2,   3,   7,   8,   9,   15,   16,  17,  31,
                                    32,  33,  63,  64,  65,  84,  85,  86,   127, 128, 129,
                                    254, 255, 256, 257, 511, 512, 513, 1023, 1025};
static_assert(std::size(kLengths) == 31);

// Long lengths, from the next byte's values 224 to 255.
constexpr std::size_t kFirstLongPick = 224;
constexpr std::size_t kLongLengths[] = {8186,  8187,  8188,  8189,  8190,  8191,  8192,  8193,
                                        8194,  8195,  8196,  16381, 16382, 16383, 16384, 16385,
                                        16386, 16387, 24574, 24575, 24576, 24577, 24578, 32767,
                                        32768, 32769, 9000,  12000, 17000, 20000, 25000, 30000};
static_assert(std::size(kLongLengths) == 256 - kFirstLongPick);

using fuzz::IcuUtf16;
using fuzz::IcuUtf8;

void CheckEncoding(const Korvane::UTF8Encoding& encoding, std::u16string_view text,
                   const std::string& expected, std::size_t shift) {
  if (encoding.GetByteCount(text) != static_cast<std::int32_t>(expected.size())) std::abort();
  // The form written at an unaligned index, with sentinels on both sides.
  constexpr std::uint8_t kSentinel = 0xA5;
  std::vector<std::uint8_t> bytes(shift + expected.size() + 8, kSentinel);
  const std::span<std::uint8_t> target(bytes.data(), shift + expected.size());
  const std::int32_t written = encoding.GetBytes(text, target, static_cast<std::int32_t>(shift));
  if (written != static_cast<std::int32_t>(expected.size())) std::abort();
  if (std::memcmp(bytes.data() + shift, expected.data(), expected.size()) != 0) std::abort();
  for (std::size_t i = 0; i < shift; ++i) {
    if (bytes[i] != kSentinel) std::abort();
  }
  for (std::size_t i = shift + expected.size(); i < bytes.size(); ++i) {
    if (bytes[i] != kSentinel) std::abort();
  }
}

// unicode2ascii and its buffer rules; returns the native text.
std::string CheckUnicode2Ascii(OpenCodec& codec, std::u16string_view text,
                               const std::string& expected) {
  const std::int32_t capacity = codec.Capacity();
  const char* const before = codec.Chars();
  const char* native = codec.unicode2ascii(Korvane::String(text));
  const bool grows = expected.size() >= static_cast<std::size_t>(capacity);
  if (grows) {
    if (codec.Capacity() != static_cast<std::int32_t>(expected.size() + 1)) std::abort();
  } else if (codec.Capacity() != capacity || native != before) {
    std::abort();
  }
  if (native != codec.Chars()) std::abort();
  const std::size_t zero = expected.find('\0');
  const std::size_t kept = zero == std::string::npos ? expected.size() : zero;
  if (std::memcmp(native, expected.data(), kept) != 0) std::abort();
  for (std::size_t i = kept; i <= expected.size(); ++i) {
    if (native[i] != '\0') std::abort();
  }
  return std::string(native, kept);
}

void CheckAscii2Unicode(OpenCodec& codec, const std::string& native) {
  const std::int32_t capacity = codec.Capacity();
  const Korvane::String text = codec.ascii2unicode(native.c_str());
  const bool grows = native.size() >= static_cast<std::size_t>(capacity);
  if (codec.Capacity() != (grows ? static_cast<std::int32_t>(native.size() + 1) : capacity)) {
    std::abort();
  }
  if (text.IsNull() || text.View() != IcuUtf16(native)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 1 << 16) return 0;
  // Operation bytes come first, units after: the first byte says how many
  // operations there are (1..16).
  const std::size_t ops = std::min<std::size_t>(1 + data[0] % 16, size - 1);
  const std::uint8_t* op = data + 1;
  const std::uint8_t* unit_bytes = data + 1 + ops;
  const std::size_t unit_count = (size - 1 - ops) / 2;
  std::size_t next_unit = 0;
  auto draw = [&]() -> char16_t {
    if (unit_count == 0) return u'a';
    const std::size_t k = next_unit++ % unit_count;
    return fuzz::Utf16UnitAt(unit_bytes + 2 * k);
  };

  // The same operations on every conversion path this CPU runs, each on a
  // codec of its own.
  using Korvane::detail::Utf8Path;
  const Utf8Path chosen = Korvane::detail::CurrentUtf8Path();
  for (const Utf8Path path :
       {Utf8Path::kScalar, Utf8Path::kSse2, Utf8Path::kAvx2, Utf8Path::kAvx512}) {
    if (!Korvane::detail::SetUtf8Path(path)) continue;
    next_unit = 0;
    OpenCodec codec;
    for (std::size_t i = 0; i < ops; ++i) {
      const std::size_t shift = op[i] & 7u;
      const std::size_t pick = op[i] >> 3;
      std::size_t length = 0;
      if (pick < std::size(kLengths)) {
        length = kLengths[pick];
      } else if (i + 1 < ops) {
        const std::size_t next = op[++i];
        length = next < kFirstLongPick ? next * 4 : kLongLengths[next - kFirstLongPick];
      }
      // The text starts `shift` units into a block of its own.
      std::u16string block(shift + length, u'\0');
      for (std::size_t k = 0; k < length; ++k) block[shift + k] = draw();
      const std::u16string_view text(block.data() + shift, length);

      const std::string expected = IcuUtf8(text);
      CheckEncoding(codec, text, expected, shift);
      const std::string native = CheckUnicode2Ascii(codec, text, expected);
      CheckAscii2Unicode(codec, native);
    }
  }
  Korvane::detail::SetUtf8Path(chosen);
  return 0;
}
