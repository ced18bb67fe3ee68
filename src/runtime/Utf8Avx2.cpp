// The AVX2 conversion path: ASCII thirty-two units at a time, other text in
// blocks of sixteen units or thirty-two bytes (Utf8Blocks.h), squeezed with byte
// shuffles from tables made at compile time. This file is compiled with
// -mavx2; its code runs only after the CPU was found to have AVX2
// (Utf8.cpp), and nothing in it is shared with the other paths' files
// (Utf8Loops.h gives each file its own copy). bench/utf8_paths_bench.cpp
// times it beside the SSE2 and scalar paths (Utf8EncodeMixed/Korvane,
// Utf8DecodeMixed/Korvane).
#include <immintrin.h>

#include "runtime/Utf8Avx2Ascii.h"
#include "runtime/Utf8Blocks.h"
#include "runtime/Utf8Loops.h"

namespace Korvane::detail {
namespace {

constexpr std::array<std::array<std::uint8_t, 16>, 256> kPackWords = MakePackWords();
constexpr std::array<std::uint8_t, 256> kPackLength = MakePackLength();
constexpr std::array<std::array<std::uint8_t, 16>, 256> kPackLanes = MakePackLanes();

inline __m128i Order(const std::array<std::uint8_t, 16>& order) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(order.data()));
}

// Two shuffle orders, one for each 128-bit half.
inline __m256i Orders(const std::array<std::uint8_t, 16>& low,
                      const std::array<std::uint8_t, 16>& high) noexcept {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Order(low)), Order(high), 1);
}

struct Avx2Kernel : Avx2AsciiBlocks {
  static constexpr std::size_t kOtherUnits = 16;
  static constexpr std::size_t kOtherScratch = 36;
  static constexpr std::size_t kOtherBytes = kDecodeBlock;
  static constexpr std::size_t kOtherRead = kDecodeBlock + 2;

  // Sixteen units in 16-bit lanes, each lane's bytes computed for every
  // kind of unit and the right ones kept; each four packed with a shuffle
  // and stored one after the other.
  template <bool kCut = false>
  static char* Encode16(const char16_t* in, char* out) noexcept {
    EncodedUnits block{};
    EncodeUnits16<kCut>(in, block);
    if (!block.regular) return nullptr;
    unsigned group[4];
    for (unsigned g = 0; g < 4; ++g) group[g] = (block.kinds >> (8 * g)) & 0xFF;
    // unpack works within 128-bit halves: units 0-3 and 8-11, then 4-7 and 12-15.
    const __m256i low = _mm256_shuffle_epi8(_mm256_unpacklo_epi16(block.first_two, block.third),
                                            Orders(kPackWords[group[0]], kPackWords[group[2]]));
    const __m256i high = _mm256_shuffle_epi8(_mm256_unpackhi_epi16(block.first_two, block.third),
                                             Orders(kPackWords[group[1]], kPackWords[group[3]]));
    const __m128i packed[4] = {_mm256_castsi256_si128(low), _mm256_castsi256_si128(high),
                               _mm256_extracti128_si256(low, 1), _mm256_extracti128_si256(high, 1)};
    for (unsigned g = 0; g < 4; ++g) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed[g]);
      out += kPackLength[group[g]];
    }
    return kCut ? out - 2 : out;  // a lead gives two bytes in its lane
  }

  // None kept: each constant is read at its use (Utf8Blocks.h), sixteen
  // registers holding little beside a block's work.
  struct EncodeConstants {
    static EncodeConstants Load() noexcept { return {}; }
  };

  static char* EncodeOther(const char16_t* in, char* out, EncodeConstants /*k*/) noexcept {
    return Encode16(in, out);
  }

  static char* EncodeCut(const char16_t* in, char* out, EncodeConstants /*k*/) noexcept {
    return Encode16<true>(in, out);
  }

  static std::size_t OtherUtf8Length(const char16_t* in) noexcept {
    EncodedUnits block{};
    EncodeUnits16(in, block);
    if (!block.regular) return 0;
    return kOtherUnits + static_cast<std::size_t>(__builtin_popcount(block.kinds));
  }

  using DecodeState = DecodeCarry;
  using DecodeConstants = EncodeConstants;  // none kept either

  // Each sixteen lanes packed with one shuffle and two 16-byte stores.
  template <bool kWrite>
  static bool DecodeOther(const unsigned char* in, char16_t* out, std::size_t& units,
                          DecodeCarry& carry, DecodeConstants /*k*/) noexcept {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    std::uint32_t emit = 0;
    std::uint32_t fours = 0;
    DecodeCarry next;
    if (!RegularBlock(v, carry, emit, fours, next)) return false;
    if constexpr (kWrite) {
      for (std::size_t half = 0; half < 2; ++half) {
        const unsigned lanes = (emit >> (16 * half)) & 0xFFFF;
        const __m256i packed =
            _mm256_shuffle_epi8(DecodeLanes(in + 16 * half, ((fours >> (16 * half)) & 0xFFFF) != 0),
                                Orders(kPackLanes[lanes & 0xFF], kPackLanes[lanes >> 8]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
        out += __builtin_popcount(lanes & 0xFF);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(packed, 1));
        out += __builtin_popcount(lanes >> 8);
      }
    }
    units += static_cast<std::size_t>(__builtin_popcount(emit));
    carry = next;
    return true;
  }
};

constexpr Utf8Kernel kKernel = MakeKernel<Avx2Kernel>();

}  // namespace

const Utf8Kernel& Avx2Utf8Kernel() noexcept { return kKernel; }

}  // namespace Korvane::detail
