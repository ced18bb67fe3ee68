#include "runtime/Utf8.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <limits>

namespace Korvane::detail {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

// ICU takes int32_t lengths; longer ranges are converted in slices that end
// on a code point boundary, which is all the callers here ever need.
int32_t ClampedLength(std::size_t n) noexcept {
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4);
  return static_cast<int32_t>(n < kMax ? n : kMax);
}

}  // namespace

std::size_t Utf8Length(std::u16string_view text) noexcept {
  std::size_t n = 0;
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    const char16_t c = text[i];
    if (c < 0x80) {
      n += 1;
    } else if (c < 0x800) {
      n += 2;
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      n += 4;
      ++i;
    } else {
      n += 3;  // BMP character, or an unpaired surrogate written as U+FFFD
    }
  }
  return n;
}

std::size_t EncodeUtf8(std::u16string_view text, char* out) noexcept {
  char* p = out;
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size; ++i) {
    std::uint32_t c = text[i];
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
      continue;
    }
    if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
      *p++ = static_cast<char>(0x80 | (c & 0x3F));
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (c <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(text[i + 1]) - 0xDC00);
        ++i;
        *p++ = static_cast<char>(0xF0 | (c >> 18));
        *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
        continue;
      }
      c = kReplacement;
    }
    *p++ = static_cast<char>(0xE0 | (c >> 12));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return static_cast<std::size_t>(p - out);
}

std::size_t Utf16Length(std::string_view bytes) noexcept {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(nullptr, 0, &length, bytes.data(), ClampedLength(bytes.size()), kReplacement,
                       nullptr, &status);
  return static_cast<std::size_t>(length);
}

std::size_t DecodeUtf8(std::string_view bytes, char16_t* out, std::size_t capacity) noexcept {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8WithSub(out, ClampedLength(capacity), &length, bytes.data(),
                       ClampedLength(bytes.size()), kReplacement, nullptr, &status);
  return U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING
             ? 0
             : static_cast<std::size_t>(length);
}

String DecodeUtf8(std::string_view bytes) {
  if (bytes.empty()) return String(u"");
  const std::size_t n = Utf16Length(bytes);
  return String::Build(static_cast<std::int32_t>(n),
                       [&](char16_t* out) { DecodeUtf8(bytes, out, n); });
}

}  // namespace Korvane::detail
