#include "runtime/Utf8.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>

#include "Korvane/runtime/Exception.h"

namespace Korvane::detail {
namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

inline bool IsLead(char16_t c) noexcept { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsTrail(char16_t c) noexcept { return c >= 0xDC00 && c <= 0xDFFF; }

// The code point at text[i] (not ASCII), advancing i past its last unit. An
// unpaired surrogate gives U+FFFD.
inline std::uint32_t NextCodePoint(std::u16string_view text, std::size_t& i) noexcept {
  const char16_t c = text[i];
  if (c >= 0xD800 && c <= 0xDFFF) {
    if (IsLead(c) && i + 1 < text.size() && IsTrail(text[i + 1])) {
      const std::uint32_t low = text[i + 1];
      ++i;
      return 0x10000 + ((static_cast<std::uint32_t>(c) - 0xD800) << 10) + (low - 0xDC00);
    }
    return kReplacement;
  }
  return c;
}

inline std::size_t EncodedSize(std::uint32_t cp) noexcept {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

inline char* Put(std::uint32_t cp, char* p) noexcept {
  if (cp < 0x80) {
    *p++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *p++ = static_cast<char>(0xC0 | (cp >> 6));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *p++ = static_cast<char>(0xE0 | (cp >> 12));
    *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (cp >> 18));
    *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return p;
}

inline bool IsContinuation(char b) noexcept {
  return (static_cast<unsigned char>(b) & 0xC0) == 0x80;
}

// The length of the next slice of `bytes`: all of it if it is at most
// `slice` bytes, else at most `slice` bytes ending just before a byte that
// is not a continuation byte (no sequence, well-formed or not, goes on past
// such a byte), or at `slice` itself when the four bytes there are all
// continuation bytes (then no sequence can span the cut either: its lead
// would have to be one of the three before it). `slice` >= 4, so the cut is
// never at 0.
std::size_t SliceLength(std::string_view bytes, std::size_t slice) noexcept {
  if (slice < 4) slice = 4;
  if (bytes.size() <= slice) return bytes.size();
  for (std::size_t back = 0; back < 4; ++back) {
    if (!IsContinuation(bytes[slice - back])) return slice - back;
  }
  return slice;
}

std::size_t AsciiPrefix(std::string_view bytes) noexcept {
  std::size_t i = 0;
  while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

}  // namespace

std::size_t Utf8Length(std::u16string_view text) noexcept {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] < 0x80) {
      ++n;
    } else {
      n += EncodedSize(NextCodePoint(text, i));
    }
  }
  return n;
}

std::size_t EncodeUtf8(std::u16string_view text, char* out) noexcept {
  char* p = out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] < 0x80) {
      *p++ = static_cast<char>(text[i]);
    } else {
      p = Put(NextCodePoint(text, i), p);
    }
  }
  return static_cast<std::size_t>(p - out);
}

std::size_t EncodeUtf8Bounded(std::u16string_view text, char* out, std::size_t capacity) noexcept {
  char* p = out;
  char* const end = out + capacity;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] < 0x80) {
      if (p == end) return kDoesNotFit;
      *p++ = static_cast<char>(text[i]);
      continue;
    }
    const std::uint32_t cp = NextCodePoint(text, i);
    if (EncodedSize(cp) > static_cast<std::size_t>(end - p)) return kDoesNotFit;
    p = Put(cp, p);
  }
  return static_cast<std::size_t>(p - out);
}

std::size_t Utf16Length(std::string_view bytes, std::size_t slice) noexcept {
  // ASCII maps unit for byte; ICU counts only from the first other byte.
  std::size_t total = AsciiPrefix(bytes);
  bytes.remove_prefix(total);
  while (!bytes.empty()) {
    const std::size_t take = SliceLength(bytes, slice);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8WithSub(nullptr, 0, &length, bytes.data(), static_cast<int32_t>(take),
                         static_cast<UChar32>(kReplacement), nullptr, &status);
    total += static_cast<std::size_t>(length);
    bytes.remove_prefix(take);
  }
  return total;
}

std::size_t Utf16Length(std::string_view bytes) noexcept {
  return Utf16Length(bytes, kDecodeSlice);
}

std::size_t DecodeUtf8(std::string_view bytes, char16_t* out, std::size_t capacity,
                       std::size_t slice) noexcept {
  std::size_t written = 0;
  while (!bytes.empty()) {
    const std::size_t take = SliceLength(bytes, slice);
    const std::size_t room = capacity - written;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // A slice never decodes to more units than it has bytes.
    u_strFromUTF8WithSub(out + written, static_cast<int32_t>(room < take ? room : take), &length,
                         bytes.data(), static_cast<int32_t>(take),
                         static_cast<UChar32>(kReplacement), nullptr, &status);
    if (U_FAILURE(status)) break;  // too little room: the caller broke the contract
    written += static_cast<std::size_t>(length);
    bytes.remove_prefix(take);
  }
  return written;
}

std::size_t DecodeUtf8(std::string_view bytes, char16_t* out, std::size_t capacity) noexcept {
  return DecodeUtf8(bytes, out, capacity, kDecodeSlice);
}

String DecodeUtf8(std::string_view bytes) {
  if (bytes.empty()) return String(u"");
  const std::size_t n = Utf16Length(bytes);
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw ArgumentException(u"Text length out of range.");
  }
  return String::Build(static_cast<std::int32_t>(n),
                       [&](char16_t* out) { DecodeUtf8(bytes, out, n); });
}

}  // namespace Korvane::detail
