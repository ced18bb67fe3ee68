// Blocks of text that is not all ASCII: sixteen UTF-8 bytes decoded with
// 128-bit vector operations, and the shuffle tables that pack the results
// of both directions, as Lemire and Mula describe ("Transcoding billions of
// Unicode characters per second with SIMD instructions", 2022): classify
// every unit or byte of the block at once, compute each character's result
// in its own lane, then squeeze out the lanes or bytes that give nothing.
// Internal to the library; included by the AVX2 path's file (Utf8Avx2.cpp),
// which has the byte shuffle (SSSE3) these tables are for, and gets its
// own copy, compiled for its instruction set (see Utf8Loops.h).
//
// The SSE2 path has no byte shuffle. Without one, the squeezing goes lane
// by lane (a 4-byte store a unit, a 2-byte store a decoded unit, the
// pointer advancing past what counts); measured beside the scalar loop
// (Utf8EncodeMixed/Sse2, Utf8DecodeMixed/Sse2) that was slower both ways,
// so the SSE2 path keeps its blocks for ASCII only. An SSSE3 level chosen
// at run time would add a fourth path for CPUs that have SSSE3 but not
// AVX2, which are few; it is not built.
//
// A block is converted here only when it is regular: well-formed UTF-8
// whose sequences lie inside the block, or UTF-16 whose surrogates all pair
// up inside it. Anything else (an ill-formed sequence, an unpaired or
// split surrogate) makes the block irregular, and the caller converts it
// with the scalar loop, so ill-formed input is replaced exactly as there.
#ifndef KORVANE_SRC_RUNTIME_UTF8BLOCKS_H_
#define KORVANE_SRC_RUNTIME_UTF8BLOCKS_H_

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace Korvane::detail {
namespace {  // NOLINT(google-build-namespaces): one copy per path, see above

// --- Helpers -------------------------------------------------------------------

inline unsigned Mask8(__m128i lanes16) noexcept {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(lanes16, lanes16))) & 0xFF;
}

// `when` ? a : b, lane by lane, `when` all ones or all zeros in each lane.
inline __m128i Select(__m128i when, __m128i a, __m128i b) noexcept {
#if defined(__SSE4_1__)
  return _mm_blendv_epi8(b, a, when);
#else
  return _mm_or_si128(_mm_and_si128(when, a), _mm_andnot_si128(when, b));
#endif
}

inline __m128i Set16(int value) noexcept { return _mm_set1_epi16(static_cast<short>(value)); }

inline __m128i Is16(__m128i c, int mask, int value) noexcept {
  return _mm_cmpeq_epi16(_mm_and_si128(c, Set16(mask)), Set16(value));
}

// --- UTF-8 to UTF-16, sixteen bytes --------------------------------------------

// The UTF-16 form of the sequences that start in sixteen bytes: each
// byte's lane holds the unit its sequence gives (a four-byte sequence
// gives its lead surrogate in its first byte's lane, its trail in the
// next), and a mask has a bit for each lane that gives a unit. Only the
// bytes up to the last sequence that ends inside the block are taken.

inline unsigned Mask16(__m128i bytes) noexcept {
  return static_cast<unsigned>(_mm_movemask_epi8(bytes));
}

// Bytes signed above `below` (a signed byte): 0x80 + 128 + below and up,
// and the ASCII bytes.
inline unsigned Above(__m128i v, int below) noexcept {
  return Mask16(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(below))));
}

inline unsigned Equal(__m128i v, int byte) noexcept {
  return Mask16(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(byte))));
}

// The second byte's range after E0, ED, F0 and F4 (A0-BF, 80-9F, 90-BF,
// 80-8F): outside it the sequence is overlong, a surrogate or past
// U+10FFFF.
inline bool SecondBytesFit(__m128i v, unsigned cont, unsigned window) noexcept {
  const unsigned below_a0 = cont & ~Above(v, -97);
  const unsigned below_90 = cont & ~Above(v, -113);
  const unsigned bad = ((Equal(v, 0xE0) << 1) & below_a0) | ((Equal(v, 0xED) << 1) & ~below_a0) |
                       ((Equal(v, 0xF0) << 1) & below_90) | ((Equal(v, 0xF4) << 1) & ~below_90);
  return (bad & window) == 0;
}

// The bytes taken of the block: up to the last lead when its sequence runs
// past the block (0 when the block is irregular).
inline std::size_t TakenBytes(__m128i v, unsigned ascii, unsigned& emit) noexcept {
  const unsigned high = ~ascii & 0xFFFF;
  const unsigned lead = Above(v, -63) & high;                              // C2 and up
  const unsigned three = Above(v, -33) & high;                             // E0 and up
  const unsigned four = Above(v, -17) & high;                              // F0 and up
  const unsigned cont = high & ~Above(v, -65);                             // 80-BF
  const unsigned never = (high & ~cont & ~lead) | (Above(v, -12) & high);  // C0, C1, F5-FF
  if (never != 0) return 0;
  const unsigned needed = (lead << 1) | (three << 2) | (four << 3);
  std::size_t taken = 16;
  if ((needed >> 16) != 0) taken = 31 - static_cast<std::size_t>(__builtin_clz(lead));
  const unsigned window = (1u << taken) - 1;
  if (taken == 0 || ((needed >> taken) & 1) != 0 || ((needed ^ cont) & window) != 0) return 0;
  if (three != 0 && !SecondBytesFit(v, cont, window)) return 0;
  emit = (~cont | (four << 1)) & window;
  return taken;
}

// The units of each lane, whatever its byte: the sequence's unit for a
// first byte, a trail surrogate for a continuation byte (kept only after a
// lead of four).
inline __m128i UnitsOf(__m128i b0, __m128i b1, __m128i b2) noexcept {
  const __m128i c1 = _mm_and_si128(b1, Set16(0x3F));
  const __m128i c2 = _mm_and_si128(b2, Set16(0x3F));
  const __m128i tail = _mm_or_si128(_mm_slli_epi16(c1, 6), c2);
  const __m128i trail = _mm_or_si128(_mm_and_si128(tail, Set16(0x3FF)), Set16(0xDC00));
  const __m128i two = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b0, Set16(0x1F)), 6), c1);
  const __m128i three = _mm_or_si128(_mm_slli_epi16(b0, 12), tail);
  const __m128i four = _mm_add_epi16(
      Set16(0xD7C0), _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(b0, Set16(7)), 8),
                                               _mm_slli_epi16(c1, 2)),
                                  _mm_and_si128(_mm_srli_epi16(b2, 4), Set16(3))));
  __m128i unit = Select(_mm_cmplt_epi16(b0, Set16(0xF0)), three, four);
  unit = Select(_mm_cmplt_epi16(b0, Set16(0xE0)), two, unit);
  unit = Select(_mm_cmplt_epi16(b0, Set16(0xC0)), trail, unit);
  return Select(_mm_cmplt_epi16(b0, Set16(0x80)), b0, unit);
}

// The bytes of the block at `in` that are taken (0 when it is
// irregular), and in `emit` a bit for each byte whose lane gives a unit.
// The block's sixteen bytes must be readable; those past the count
// returned are not used.
inline std::size_t TakenBytes(const unsigned char* in, unsigned& emit) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  return TakenBytes(v, ~Mask16(v) & 0xFFFF, emit);
}

// The lanes of the block at `in`, bytes 0-7 in `low`, 8-15 in `high`.
inline void DecodeLanes(const unsigned char* in, __m128i& low, __m128i& high) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i zero = _mm_setzero_si128();
  const __m128i v1 = _mm_srli_si128(v, 1);
  const __m128i v2 = _mm_srli_si128(v, 2);
  low =
      UnitsOf(_mm_unpacklo_epi8(v, zero), _mm_unpacklo_epi8(v1, zero), _mm_unpacklo_epi8(v2, zero));
  high =
      UnitsOf(_mm_unpackhi_epi8(v, zero), _mm_unpackhi_epi8(v1, zero), _mm_unpackhi_epi8(v2, zero));
}

// --- Shuffle tables, made at compile time -----------------------------------------

// For four words of an EncodedWords, indexed by their `two` bits | their
// `three` bits << 4: the byte shuffle that packs their bytes together, and
// how many there are.
struct PackWords {
  std::array<std::array<std::uint8_t, 16>, 256> shuffle{};
  std::array<std::uint8_t, 256> length{};
};

constexpr PackWords MakePackWords() noexcept {
  PackWords table;
  for (unsigned index = 0; index < 256; ++index) {
    unsigned out = 0;
    for (unsigned unit = 0; unit < 4; ++unit) {
      const unsigned bytes = 1 + ((index >> unit) & 1) + ((index >> (unit + 4)) & 1);
      for (unsigned b = 0; b < bytes; ++b) {
        table.shuffle[index][out++] = static_cast<std::uint8_t>(4 * unit + b);
      }
    }
    table.length[index] = static_cast<std::uint8_t>(out);
    while (out < 16) table.shuffle[index][out++] = 0x80;  // zero
  }
  return table;
}

// For eight 16-bit lanes, indexed by the lanes kept: the byte shuffle that
// packs them together.
constexpr std::array<std::array<std::uint8_t, 16>, 256> MakePackLanes() noexcept {
  std::array<std::array<std::uint8_t, 16>, 256> table{};
  for (unsigned kept = 0; kept < 256; ++kept) {
    unsigned out = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if (((kept >> lane) & 1) == 0) continue;
      table[kept][out++] = static_cast<std::uint8_t>(2 * lane);
      table[kept][out++] = static_cast<std::uint8_t>(2 * lane + 1);
    }
    while (out < 16) table[kept][out++] = 0x80;
  }
  return table;
}

}  // namespace
}  // namespace Korvane::detail

#endif  // KORVANE_SRC_RUNTIME_UTF8BLOCKS_H_
