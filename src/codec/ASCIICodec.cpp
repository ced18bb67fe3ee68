#include "Korvane/Codec.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string_view>

#include "Korvane/runtime/Exception.h"
#include "runtime/Utf8.h"

namespace Korvane {
namespace {

constexpr std::int32_t kMaxSize = std::numeric_limits<std::int32_t>::max();

// The first capacity: set_char(255) gives 256-byte buffers.
constexpr std::int32_t kFirstRequest = 255;

// Text up to this many units is short for unicode2ascii.
constexpr std::size_t kShortUnits = 64;

// The position of the first U+0000 in `text`, or its size. Four units at a
// time: a unit is zero where subtracting one borrows from its top bit while
// the unit's own top bit is clear.
std::size_t FirstZeroUnit(std::u16string_view text) noexcept {
  constexpr std::uint64_t kOnes = 0x0001000100010001u;
  constexpr std::uint64_t kTops = 0x8000800080008000u;
  std::size_t i = 0;
  for (; text.size() - i >= 4; i += 4) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    if (((word - kOnes) & ~word & kTops) != 0) break;
  }
  for (; i < text.size(); ++i) {
    if (text[i] == 0) return i;
  }
  return i;
}

}  // namespace

ASCIICodec::ASCIICodec() { set_char(kFirstRequest); }

ASCIICodec::~ASCIICodec() {
  delete[] p_char;
  delete[] p_gc_byte;
}

bool ASCIICodec::set_char(std::int32_t sz) {
  if (sz < char_size) return true;
  if (sz == kMaxSize) detail::ThrowTextTooLong();
  const std::size_t size = static_cast<std::size_t>(sz) + 1;
  std::unique_ptr<char[]> chars;
  std::unique_ptr<std::uint8_t[]> bytes;
  try {
    chars.reset(new char[size]);
    bytes.reset(new std::uint8_t[size]);
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryException();
  }
  chars[0] = '\0';
  delete[] p_char;
  delete[] p_gc_byte;
  p_char = chars.release();
  p_gc_byte = bytes.release();
  char_size = sz + 1;
  return true;
}

char* ASCIICodec::unicode2ascii(const String& str) {
  if (str.IsNull()) throw NullReferenceException(u"The text to convert is absent.");
  const std::u16string_view text = str.View();
  const auto room = static_cast<std::size_t>(char_size) - 1;
  if (text.size() <= kShortUnits && text.size() <= room / 3) {
    // Short text whose form surely fits (three bytes a unit at most) is
    // encoded straight into p_char and copied into the work area, and its
    // zero is looked for in the text: no load waits for the stores of the
    // form just written, as a search of the form would.
    const std::size_t length = detail::EncodeUtf8(text, p_char);
    std::memcpy(p_gc_byte, p_char, length);
    const std::size_t zero = FirstZeroUnit(text);
    // Text without U+0000 needs only its terminator: no call to fill.
    p_char[length] = '\0';
    if (zero != text.size()) [[unlikely]] {
      const std::size_t kept = detail::Utf8Length(text.substr(0, zero));
      std::memset(p_char + kept, 0, length - kept);
    }
    return p_char;
  }
  char* const work = reinterpret_cast<char*>(p_gc_byte);
  // One pass when the form fits as things are (its length < char_size);
  // otherwise count it, grow, and encode again into the new buffer.
  std::size_t length = detail::EncodeUtf8Bounded(text, work, room);
  if (length == detail::kDoesNotFit) {
    const std::size_t needed = detail::Utf8Length(text);
    if (needed >= static_cast<std::size_t>(kMaxSize)) {
      detail::ThrowTextTooLong();
    }
    set_char(static_cast<std::int32_t>(needed));
    length = detail::EncodeUtf8(text, reinterpret_cast<char*>(p_gc_byte));
  }
  // The native text ends at the first zero byte; the rest of the form's
  // length is zero-filled, and p_char[length] ends it in any case.
  const void* zero = std::memchr(p_gc_byte, 0, length);
  const std::size_t kept =
      zero == nullptr
          ? length
          : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - p_gc_byte);
  std::memcpy(p_char, p_gc_byte, kept);
  std::memset(p_char + kept, 0, length - kept + 1);
  return p_char;
}

String ASCIICodec::ascii2unicode(const char* sz) {
  if (sz == nullptr) throw NullReferenceException(u"The native text to convert is absent.");
  // One pass finds the length, and whether the bytes are all ASCII.
  const detail::NativeScan scan = detail::ScanNative(sz);
  const std::size_t n = scan.length;
  if (n >= static_cast<std::size_t>(kMaxSize)) {
    detail::ThrowTextTooLong();
  }
  set_char(static_cast<std::int32_t>(n));
  const auto from = reinterpret_cast<std::uintptr_t>(sz);
  const auto work = reinterpret_cast<std::uintptr_t>(p_gc_byte);
  if (from + n + 1 > work && work + n + 1 > from) {
    // A derived class handed in text that overlaps its own p_gc_byte: it is
    // moved there first, and decoded as it was.
    std::memmove(p_gc_byte, sz, n + 1);
    return GetString(std::span<const std::uint8_t>(p_gc_byte, n));
  }
  // Apart from the work area the same bytes are decoded from `sz`: the
  // copy's stores may still be on their way to the cache, and loads of
  // what they wrote would wait for them. ASCII is copied while it is
  // widened.
  if (scan.ascii) return detail::DecodeAsciiCopying(sz, n, p_gc_byte);
  std::memcpy(p_gc_byte, sz, n + 1);
  return GetString(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(sz), n));
}

}  // namespace Korvane
