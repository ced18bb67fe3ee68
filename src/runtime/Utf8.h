// UTF-8 <-> UTF-16 conversion shared by String, UTF8Encoding and the codec.
// Internal to the library.
//
// Both directions are the library's own loops (measured faster than ICU's
// u_strToUTF8 / u_strFromUTF8WithSub here, and tested equal to ICU).
// Decoding replaces each maximal subpart of an ill-formed sequence with one
// U+FFFD, the practice the Unicode standard recommends. Every function here
// is reentrant and keeps no state.
#ifndef KORVANE_SRC_RUNTIME_UTF8_H_
#define KORVANE_SRC_RUNTIME_UTF8_H_

#include <cstddef>
#include <limits>
#include <string_view>

#include "Korvane/runtime/String.h"

namespace Korvane::detail {

// Bytes of the UTF-8 form of `text`; an unpaired surrogate counts 3 (it
// encodes as U+FFFD).
[[nodiscard]] std::size_t Utf8Length(std::u16string_view text) noexcept;

// Writes the UTF-8 form of `text` to `out`, which has room for at least
// Utf8Length(text) bytes, and returns the count written.
std::size_t EncodeUtf8(std::u16string_view text, char* out) noexcept;

// What EncodeUtf8Bounded returns when the form does not fit.
inline constexpr std::size_t kDoesNotFit = std::numeric_limits<std::size_t>::max();

// Writes the UTF-8 form of `text` to `out` in one pass if it takes at most
// `capacity` bytes and returns the count written; otherwise returns
// kDoesNotFit, `out` then holding part of the form. Never writes past
// out + capacity.
std::size_t EncodeUtf8Bounded(std::u16string_view text, char* out, std::size_t capacity) noexcept;

// Code units of the UTF-16 form of `bytes`, ill-formed sequences decoding
// to one U+FFFD per maximal subpart. Never more than bytes.size().
[[nodiscard]] std::size_t Utf16Length(std::string_view bytes) noexcept;

// Writes the UTF-16 form of `bytes` to `out`, which has room for
// `capacity` >= Utf16Length(bytes) units, and returns the count written.
// With less room (a broken contract) it writes nothing and returns 0.
std::size_t DecodeUtf8(std::string_view bytes, char16_t* out, std::size_t capacity) noexcept;

// `bytes` decoded into a new text (one allocation; none when empty). Raises
// OutOfMemoryException when the text cannot be had.
[[nodiscard]] String DecodeUtf8(std::string_view bytes);

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_RUNTIME_UTF8_H_
