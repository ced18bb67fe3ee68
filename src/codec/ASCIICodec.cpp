#include "Korvane/Codec.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Units the long path encodes at a time: a chunk's form (at most 24 KiB) is
// searched for its zero (and, where that may be, copied to the result)
// while it is still in the first-level cache, which the whole form of a
// long text would have left by the time it were searched.
constexpr std::size_t kChunkUnits = 8192;

// The end of the chunk of `text` that starts at `at`: kChunkUnits on, one
// unit less where that would part a lead surrogate from what follows it.
// The form is the same as the whole text's: a pair stays in one chunk, and
// a lone surrogate encodes as U+FFFD wherever the cut falls.
std::size_t ChunkEnd(std::u16string_view text, std::size_t at) noexcept {
  if (text.size() - at <= kChunkUnits) return text.size();
  const std::size_t end = at + kChunkUnits;
  return (text[end - 1] & 0xFC00) == 0xD800 ? end - 1 : end;
}

struct EncodedForm {
  std::size_t length;  // of the whole form, or kDoesNotFit
  std::size_t kept;    // bytes before the first zero byte, or `length`
  std::size_t copied;  // bytes of the form already in the native buffer
};

// The UTF-8 form of `text` into `work` (room for `room` bytes), a chunk at
// a time, each searched for the first zero byte until one is found. When
// the form surely fits (three bytes a unit at most) each chunk's bytes
// before that zero also go to `native` at once; otherwise nothing goes
// there: a form found too long after some chunks must leave `native` as it
// was, should the buffers then fail to grow.
[[gnu::noinline]] EncodedForm EncodeInChunks(std::u16string_view text, char* work, char* native,
                                             std::size_t room) noexcept {
  const bool fits = room / 3 >= text.size();
  EncodedForm form{0, detail::kDoesNotFit, 0};
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = ChunkEnd(text, at);
    char* const chunk = work + form.length;
    const std::size_t written =
        detail::EncodeUtf8Bounded(text.substr(at, end - at), chunk, room - form.length);
    if (written == detail::kDoesNotFit) return {detail::kDoesNotFit, 0, 0};
    if (form.kept == detail::kDoesNotFit) {
      const void* zero = std::memchr(chunk, 0, written);
      const std::size_t before =
          zero == nullptr ? written
                          : static_cast<std::size_t>(static_cast<const char*>(zero) - chunk);
      if (fits) {
        std::memcpy(native + form.length, chunk, before);
        form.copied += before;
      }
      if (zero != nullptr) form.kept = form.length + before;
    }
    form.length += written;
    at = end;
  }
  if (form.kept == detail::kDoesNotFit) form.kept = form.length;
  return form;
}

// As EncodeInChunks; text of one chunk is encoded and searched whole, without
// the chunks' bookkeeping, which would cost a text of a few hundred units
// a tenth of its time.
inline EncodedForm EncodeForm(std::u16string_view text, char* work, char* native,
                              std::size_t room) noexcept {
  if (text.size() > kChunkUnits) return EncodeInChunks(text, work, native, room);
  const std::size_t length = detail::EncodeUtf8Bounded(text, work, room);
  if (length == detail::kDoesNotFit) return {detail::kDoesNotFit, 0, 0};
  const void* zero = std::memchr(work, 0, length);
  const std::size_t kept =
      zero == nullptr ? length : static_cast<std::size_t>(static_cast<const char*>(zero) - work);
  return {length, kept, 0};
}

// The units of `text`, all below U+0080, as bytes at `out`: the form of
// ASCII text made from the text itself.
void NarrowAscii(std::u16string_view text, std::uint8_t* out) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; text.size() - i >= 8; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(units, units));
  }
#endif
  for (; i < text.size(); ++i) out[i] = static_cast<std::uint8_t>(text[i]);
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
  if (text.size() <= kShortUnits && static_cast<std::int32_t>(3 * text.size()) < char_size) {
    // Short text whose form surely fits (three bytes a unit at most) is
    // encoded straight into p_char and copied into the work area, and its
    // zero is looked for in the text: no load waits for the stores of the
    // form just written, as a search of the form would.
    const std::size_t length = detail::EncodeUtf8(text, p_char);
    if (length == text.size()) {
      // One byte a unit, so ASCII (any other unit gives two bytes or more):
      // the work area takes its form from the text, not from p_char, whose
      // bytes a copy would have to wait for, as a search would.
      NarrowAscii(text, p_gc_byte);
    } else {
      std::memcpy(p_gc_byte, p_char, length);
    }
    const std::size_t zero = FirstZeroUnit(text);
    // Text without U+0000 needs only its terminator: no call to fill.
    p_char[length] = '\0';
    if (zero != text.size()) [[unlikely]] {
      const std::size_t kept = detail::Utf8Length(text.substr(0, zero));
      std::memset(p_char + kept, 0, length - kept);
    }
    return p_char;
  }
  // One pass when the form fits as things are (its length < char_size);
  // otherwise count it, grow, and encode again into the new buffers. A
  // derived class may have given the buffers back (char_size 0): then
  // nothing fits, not even an empty form.
  EncodedForm form{detail::kDoesNotFit, 0, 0};
  if (char_size > 0) [[likely]] {
    form = EncodeForm(text, reinterpret_cast<char*>(p_gc_byte), p_char,
                      static_cast<std::size_t>(char_size) - 1);
  }
  if (form.length == detail::kDoesNotFit) {
    const std::size_t needed = detail::Utf8Length(text);
    if (needed >= static_cast<std::size_t>(kMaxSize)) {
      detail::ThrowTextTooLong();
    }
    set_char(static_cast<std::int32_t>(needed));
    form = EncodeForm(text, reinterpret_cast<char*>(p_gc_byte), p_char,
                      static_cast<std::size_t>(char_size) - 1);
  }
  // The native text ends at the first zero byte; the rest of the form's
  // length is zero-filled, and p_char[length] ends it in any case.
  if (form.copied < form.kept) {
    std::memcpy(p_char + form.copied, p_gc_byte + form.copied, form.kept - form.copied);
  }
  std::memset(p_char + form.kept, 0, form.length - form.kept + 1);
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
