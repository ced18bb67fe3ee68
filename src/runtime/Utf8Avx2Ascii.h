// The ASCII blocks and the fast count of the AVX2 path, thirty-two units or
// bytes at a time (the AVX-512 path has its own, Utf8Avx512.cpp). Included
// into its path's file, compiled for its instruction set (see Utf8Loops.h).
// Internal to the library.
#ifndef KORVANE_SRC_RUNTIME_UTF8AVX2ASCII_H_
#define KORVANE_SRC_RUNTIME_UTF8AVX2ASCII_H_

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "runtime/Utf8Loops.h"

namespace Korvane::detail {
namespace {  // NOLINT(google-build-namespaces): one copy per path, see Utf8Loops.h

inline std::size_t Leading(std::uint32_t ascii_mask) noexcept {
  return ascii_mask == 0xFFFFFFFFu ? 32 : static_cast<std::size_t>(__builtin_ctz(~ascii_mask));
}

// The part of a kernel (Utf8Loops.h) for ASCII blocks of kBlock units and
// for CountUnits.
struct Avx2AsciiBlocks {
  static constexpr std::size_t kBlock = 32;

  // One bit per unit, set when the unit is below U+0080. packs works within
  // each 128-bit lane, so the quadwords are put back in order.
  static std::uint32_t AsciiMask(__m256i a, __m256i b) noexcept {
    const __m256i high = _mm256_set1_epi16(static_cast<short>(0xFF80));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ascii_a = _mm256_cmpeq_epi16(_mm256_and_si256(a, high), zero);
    const __m256i ascii_b = _mm256_cmpeq_epi16(_mm256_and_si256(b, high), zero);
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(ascii_a, ascii_b), 0xD8);
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(packed));
  }

  static std::size_t AsciiUnits(const char16_t* in) noexcept {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16));
    return Leading(AsciiMask(a, b));
  }

  static std::size_t NarrowAscii(const char16_t* in, char* out) noexcept {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 16));
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
    return Leading(AsciiMask(a, b));
  }

  static std::size_t AsciiBytes(const unsigned char* in) noexcept {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    return Leading(~static_cast<std::uint32_t>(_mm256_movemask_epi8(v)));
  }

  static std::size_t WidenAscii(const unsigned char* in, char16_t* out) noexcept {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16),
                        _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
    return Leading(~static_cast<std::uint32_t>(_mm256_movemask_epi8(v)));
  }

  // As the SSE2 path counts, 32 bytes at a time, four blocks of ASCII
  // taken at once with one test: the count of text that is mostly ASCII
  // costs little more than reading it.
  static std::size_t CountUnits(const unsigned char* s, std::size_t n) noexcept {
    const __m256i not_continuation = _mm256_set1_epi8(-65);
    const __m256i below_f0 = _mm256_set1_epi8(-17);
    const __m256i zero = _mm256_setzero_si256();
    // 0, 1 or 2 a byte: whether it is not a continuation byte, plus whether
    // it leads four.
    auto units_of = [&](__m256i v) {
      const __m256i lead = _mm256_cmpgt_epi8(v, not_continuation);
      const __m256i four =
          _mm256_and_si256(_mm256_cmpgt_epi8(v, below_f0), _mm256_cmpgt_epi8(zero, v));
      return _mm256_sub_epi8(_mm256_sub_epi8(zero, lead), four);
    };
    auto load = [&](std::size_t at) {
      return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at));
    };
    std::size_t ascii = 0;
    __m256i sums = zero;  // four 64-bit sums
    std::size_t i = 0;
    for (; n - i >= 4 * kBlock; i += 4 * kBlock) {
      const __m256i a = load(i);
      const __m256i b = load(i + kBlock);
      const __m256i c = load(i + 2 * kBlock);
      const __m256i d = load(i + 3 * kBlock);
      if (_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(c, d))) ==
          0) {
        ascii += 4 * kBlock;
        continue;
      }
      const __m256i lanes = _mm256_add_epi8(_mm256_add_epi8(units_of(a), units_of(b)),
                                            _mm256_add_epi8(units_of(c), units_of(d)));
      sums = _mm256_add_epi64(sums, _mm256_sad_epu8(lanes, zero));
    }
    for (; n - i >= kBlock; i += kBlock) {
      sums = _mm256_add_epi64(sums, _mm256_sad_epu8(units_of(load(i)), zero));
    }
    return ascii + static_cast<std::size_t>(_mm256_extract_epi64(sums, 0)) +
           static_cast<std::size_t>(_mm256_extract_epi64(sums, 1)) +
           static_cast<std::size_t>(_mm256_extract_epi64(sums, 2)) +
           static_cast<std::size_t>(_mm256_extract_epi64(sums, 3)) + CountUnitsScalar(s + i, n - i);
  }
};

}  // namespace
}  // namespace Korvane::detail

#endif  // KORVANE_SRC_RUNTIME_UTF8AVX2ASCII_H_
