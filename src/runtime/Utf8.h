// UTF-8 <-> UTF-16 conversion shared by String, UTF8Encoding and the codec.
// Internal to the library.
//
// Both directions are the library's own loops, tested equal to ICU's
// u_strToUTF8WithSub / u_strFromUTF8WithSub. ASCII runs go 16 units at a
// time with SSE2 (always there on x86-64), 32 with AVX2 when the CPU has it
// (chosen once, at the first conversion), 8 with portable word operations
// elsewhere. On the AVX2 path other text goes in vector blocks too
// (sixteen units or thirty-two bytes, Utf8Blocks.h), and on the AVX-512
// path (chosen before it where the CPU has AVX-512 with VBMI2 and the
// system saves its state) in blocks of thirty-two units or sixty-four bytes
// (Utf8Avx512.cpp); each block that is not regular goes through the scalar
// loop. Elsewhere other text goes one code point at a time, in the same
// pass. The vector paths exist because they pay:
// bench/utf8_paths_bench.cpp times each beside the scalar path
// (Utf8EncodeAscii/..., Utf8DecodeAscii/..., Utf8EncodeMixed/...,
// Utf8DecodeMixed/...), and the conversions as users meet them are
// ToNative/... and FromNative/... beside ICU. Decoding replaces each maximal subpart of an
// ill-formed sequence with one U+FFFD, the practice the Unicode standard recommends. Every function
// here is reentrant and keeps no state.
#ifndef KORVANE_SRC_RUNTIME_UTF8_H_
#define KORVANE_SRC_RUNTIME_UTF8_H_

#include <cstddef>
#include <cstdint>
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

// `bytes` decoded into a new text (one allocation; none when empty; two for
// ill-formed input of more than 512 bytes, whose length a fast count
// cannot tell). Raises OutOfMemoryException when the text cannot be had,
// ArgumentException (ThrowTextTooLong) when it would be longer than
// String::kMaxLength.
[[nodiscard]] String DecodeUtf8(std::string_view bytes);

// A zero-terminated text as one pass over it finds it: its length before
// the zero, and whether it is known to be all ASCII (a path may leave that
// false). Two words, which come back in two registers.
struct NativeScan {
  std::size_t length;
  bool ascii;
};
[[nodiscard]] NativeScan ScanNative(const char* sz) noexcept;

// The `n` bytes at `s`, all ASCII, with s[n] == 0, as a new text, the n
// bytes and the zero being copied to `copy` (apart from them) on the way;
// the copy is made even when the text cannot be (the errors of
// DecodeUtf8).
[[nodiscard]] String DecodeAsciiCopying(const char* s, std::size_t n, std::uint8_t* copy);

// Raises the one error for text, or a form of it, longer than the library
// can hold: ArgumentException.
[[noreturn]] void ThrowTextTooLong();

// --- The conversion paths, for tests and benchmarks -------------------------

// The entry points of one conversion path (see Utf8Loops.h for the loops).
struct Utf8Kernel {
  std::size_t (*utf8_length)(std::u16string_view) noexcept;
  std::size_t (*encode)(std::u16string_view, char*) noexcept;
  std::size_t (*encode_bounded)(std::u16string_view, char*, std::size_t) noexcept;
  std::size_t (*utf16_length)(std::string_view) noexcept;
  // Room for at least bytes.size() units.
  std::size_t (*decode)(std::string_view, char16_t*) noexcept;
  // At most `capacity` units; kDoesNotFit when they do not fit.
  std::size_t (*decode_bounded)(std::string_view, char16_t*, std::size_t) noexcept;
  // The UTF-16 length if the bytes are well-formed; may differ otherwise.
  std::size_t (*count_units)(std::string_view) noexcept;
  // ScanNative.
  NativeScan (*scan_native)(const char*) noexcept;
  // Widens `n` ASCII bytes to `out` and copies them and the zero after them
  // to `copy`.
  void (*widen_copy_ascii)(const char* s, std::size_t n, std::uint8_t* copy,
                           char16_t* out) noexcept;
};

enum class Utf8Path { kScalar, kSse2, kAvx2, kAvx512 };

// Whether this build and CPU can run `path`.
[[nodiscard]] bool Utf8PathAvailable(Utf8Path path) noexcept;
// The path in use: the fastest available one unless a test chose another.
[[nodiscard]] Utf8Path CurrentUtf8Path() noexcept;
// Makes every conversion use `path` (when available; returns whether it
// is). For tests that check each path on its own; thread-safe, but meant
// to be set while no other thread converts.
bool SetUtf8Path(Utf8Path path) noexcept;

const Utf8Kernel& ScalarUtf8Kernel() noexcept;
#if defined(__x86_64__)
const Utf8Kernel& Sse2Utf8Kernel() noexcept;
const Utf8Kernel& Avx2Utf8Kernel() noexcept;
const Utf8Kernel& Avx512Utf8Kernel() noexcept;
#endif

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_RUNTIME_UTF8_H_
