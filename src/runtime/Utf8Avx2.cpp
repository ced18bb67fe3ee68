// The AVX2 conversion path: ASCII thirty-two units at a time, other text in
// blocks of sixteen units or thirty-two bytes (Utf8Blocks.h), squeezed with byte
// shuffles from tables made at compile time. This file is compiled with
// -mavx2; its code runs only after the CPU was found to have AVX2
// (Utf8.cpp), and nothing in it is shared with the other paths' files
// (Utf8Loops.h gives each file its own copy). bench/utf8_paths_bench.cpp
// times it beside the SSE2 and scalar paths (Utf8EncodeMixed/Korvane,
// Utf8DecodeMixed/Korvane).
#include <immintrin.h>

#include "runtime/Utf8Blocks.h"
#include "runtime/Utf8Loops.h"

namespace Korvane::detail {
namespace {

inline std::size_t Leading(std::uint32_t ascii_mask) noexcept {
  return ascii_mask == 0xFFFFFFFFu ? 32 : static_cast<std::size_t>(__builtin_ctz(~ascii_mask));
}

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

struct Avx2Kernel {
  static constexpr std::size_t kBlock = 32;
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

  static char* EncodeOther(const char16_t* in, char* out) noexcept { return Encode16(in, out); }

  static char* EncodeCut(const char16_t* in, char* out) noexcept { return Encode16<true>(in, out); }

  static std::size_t OtherUtf8Length(const char16_t* in) noexcept {
    EncodedUnits block{};
    EncodeUnits16(in, block);
    if (!block.regular) return 0;
    return kOtherUnits + static_cast<std::size_t>(__builtin_popcount(block.kinds));
  }

  using DecodeState = DecodeCarry;

  // Each sixteen lanes packed with one shuffle and two 16-byte stores.
  template <bool kWrite>
  static bool DecodeOther(const unsigned char* in, char16_t* out, std::size_t& units,
                          DecodeCarry& carry) noexcept {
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

constexpr Utf8Kernel kKernel = MakeKernel<Avx2Kernel>();

}  // namespace

const Utf8Kernel& Avx2Utf8Kernel() noexcept { return kKernel; }

}  // namespace Korvane::detail
