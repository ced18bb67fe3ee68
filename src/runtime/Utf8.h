// UTF-8 <-> UTF-16 conversion shared by String, UTF8Encoding and the codec.
// Internal to the library.
#ifndef KORVANE_SRC_RUNTIME_UTF8_H_
#define KORVANE_SRC_RUNTIME_UTF8_H_

#include <cstddef>
#include <string_view>

#include "Korvane/runtime/String.h"

namespace Korvane::detail {

// Bytes of the UTF-8 form of `text`; an unpaired surrogate counts 3 (it
// encodes as U+FFFD).
[[nodiscard]] std::size_t Utf8Length(std::u16string_view text) noexcept;

// Writes the UTF-8 form of `text` to `out`, which has room for at least
// Utf8Length(text) bytes, and returns the count written.
std::size_t EncodeUtf8(std::u16string_view text, char* out) noexcept;

// Code units of the UTF-16 form of `bytes`, ill-formed sequences decoding
// to one U+FFFD per maximal subpart.
[[nodiscard]] std::size_t Utf16Length(std::string_view bytes) noexcept;

// Writes the UTF-16 form of `bytes` to `out`, which has room for
// `capacity` >= Utf16Length(bytes) units, and returns the count written.
std::size_t DecodeUtf8(std::string_view bytes, char16_t* out, std::size_t capacity) noexcept;

// `bytes` decoded into a new text.
[[nodiscard]] String DecodeUtf8(std::string_view bytes);

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_RUNTIME_UTF8_H_
