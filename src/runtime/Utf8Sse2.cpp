// The SSE2 conversion path: ASCII sixteen units at a time. SSE2 is part of
// every x86-64 CPU, so this path needs no run-time check.
#include <emmintrin.h>

#include "runtime/Utf8Loops.h"

namespace Korvane::detail {
namespace {

// The count of leading units whose bit is set in the 16-bit `ascii_mask`.
inline std::size_t Leading(unsigned ascii_mask) noexcept {
  return ascii_mask == 0xFFFF ? 16 : static_cast<std::size_t>(__builtin_ctz(~ascii_mask));
}

struct Sse2Kernel {
  static constexpr std::size_t kBlock = 16;

  // One bit per unit, set when the unit is below U+0080.
  static unsigned AsciiMask(__m128i a, __m128i b) noexcept {
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    const __m128i ascii_a = _mm_cmpeq_epi16(_mm_and_si128(a, high), zero);
    const __m128i ascii_b = _mm_cmpeq_epi16(_mm_and_si128(b, high), zero);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(ascii_a, ascii_b)));
  }

  static std::size_t AsciiUnits(const char16_t* in) noexcept {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
    return Leading(AsciiMask(a, b));
  }

  static std::size_t NarrowAscii(const char16_t* in, char* out) noexcept {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
    return Leading(AsciiMask(a, b));
  }

  static std::size_t AsciiBytes(const unsigned char* in) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    return Leading(~static_cast<unsigned>(_mm_movemask_epi8(v)) & 0xFFFF);
  }

  static std::size_t WidenAscii(const unsigned char* in, char16_t* out) noexcept {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
    return Leading(~static_cast<unsigned>(_mm_movemask_epi8(v)) & 0xFFFF);
  }

  // Sums, per byte lane, 1 for each byte that is not a continuation byte
  // and 1 more for each lead of four bytes; the lanes are added up before
  // they can wrap (at most 2 a block, 127 blocks).
  static std::size_t CountUnits(const unsigned char* s, std::size_t n) noexcept {
    const __m128i not_continuation = _mm_set1_epi8(-65);  // 0xBF: signed above it
    const __m128i below_f0 = _mm_set1_epi8(-17);          // 0xEF
    const __m128i zero = _mm_setzero_si128();
    std::size_t units = 0;
    std::size_t i = 0;
    while (n - i >= kBlock) {
      __m128i lanes = zero;
      for (int round = 0; round < 127 && n - i >= kBlock; ++round, i += kBlock) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i lead = _mm_cmpgt_epi8(v, not_continuation);
        // Signed above 0xEF and negative: 0xF0 to 0xFF.
        const __m128i four = _mm_and_si128(_mm_cmpgt_epi8(v, below_f0), _mm_cmplt_epi8(v, zero));
        lanes = _mm_sub_epi8(_mm_sub_epi8(lanes, lead), four);
      }
      const __m128i sums = _mm_sad_epu8(lanes, zero);
      units += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
               static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
    return units + CountUnitsScalar(s + i, n - i);
  }
};

constexpr Utf8Kernel kKernel = MakeKernel<Sse2Kernel>();

}  // namespace

const Utf8Kernel& Sse2Utf8Kernel() noexcept { return kKernel; }

}  // namespace Korvane::detail
