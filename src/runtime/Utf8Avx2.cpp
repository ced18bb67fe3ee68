// The AVX2 conversion path: ASCII thirty-two units at a time, other text in
// blocks of eight units or sixteen bytes (Utf8Blocks.h), squeezed with byte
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

constexpr PackWords kPackWords = MakePackWords();
constexpr std::array<std::array<std::uint8_t, 16>, 256> kPackLanes = MakePackLanes();

inline __m128i Order(const std::array<std::uint8_t, 16>& order) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(order.data()));
}

inline __m128i Shuffle(__m128i v, const std::array<std::uint8_t, 16>& order) noexcept {
  return _mm_shuffle_epi8(v, Order(order));
}

inline __m256i Set32(int value) noexcept { return _mm256_set1_epi32(value); }

inline __m256i And32(__m256i v, int mask) noexcept { return _mm256_and_si256(v, Set32(mask)); }

// What EncodeWords8 leaves in `two` for an irregular block.
constexpr unsigned kIrregular = ~0u;

// The UTF-8 form of eight units, one 32-bit word a unit (its bytes in
// order, low byte first, the rest zero), with a bit a unit in `two` when it
// takes more than one byte and in `three` when it takes three. A surrogate
// pair takes two bytes in each of its two words: the lead's word the first
// two of the four, from u = its ten bits + 0x40, the trail's the last two,
// with the lead's low two bits on top of its own upper four. A surrogate
// that does not pair up inside the block makes it irregular.
inline __m256i EncodeWords8(const char16_t* in, unsigned& two, unsigned& three) noexcept {
  const __m128i c16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const unsigned leads = Mask8(Is16(c16, 0xFC00, 0xD800));
  const unsigned trails = Mask8(Is16(c16, 0xFC00, 0xDC00));
  if ((leads | trails) != 0 && (leads << 1) != trails) {
    two = kIrregular;
    return _mm256_setzero_si256();
  }
  two = ~Mask8(Is16(c16, 0xFF80, 0)) & 0xFF;
  three = Mask8(_mm_cmpeq_epi16(Is16(c16, 0xF800, 0), _mm_setzero_si128())) & ~(leads | trails);
  const __m256i x = _mm256_cvtepu16_epi32(c16);
  const __m256i w3 = _mm256_or_si256(
      _mm256_or_si256(_mm256_srli_epi32(x, 12), And32(_mm256_slli_epi32(x, 2), 0x3F00)),
      _mm256_or_si256(And32(_mm256_slli_epi32(x, 16), 0x3F0000), Set32(0x8080E0)));
  const __m256i w2 = _mm256_or_si256(
      _mm256_or_si256(_mm256_srli_epi32(x, 6), And32(_mm256_slli_epi32(x, 8), 0x3F00)),
      Set32(0x80C0));
  __m256i w = _mm256_blendv_epi8(w3, w2, _mm256_cmpgt_epi32(Set32(0x800), x));
  w = _mm256_blendv_epi8(w, x, _mm256_cmpgt_epi32(Set32(0x80), x));
  if ((leads | trails) == 0) return w;
  const __m256i u = _mm256_add_epi32(And32(x, 0x3FF), Set32(0x40));
  const __m256i lead = _mm256_or_si256(
      _mm256_or_si256(_mm256_srli_epi32(u, 8), And32(_mm256_slli_epi32(u, 6), 0x3F00)),
      Set32(0x80F0));
  const __m256i before = _mm256_permutevar8x32_epi32(x, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
  const __m256i trail = _mm256_or_si256(
      _mm256_or_si256(_mm256_slli_epi32(And32(before, 3), 4), And32(_mm256_srli_epi32(x, 6), 0xF)),
      _mm256_or_si256(And32(_mm256_slli_epi32(x, 8), 0x3F00), Set32(0x8080)));
  const __m256i kind = And32(x, 0xFC00);
  w = _mm256_blendv_epi8(w, lead, _mm256_cmpeq_epi32(kind, Set32(0xD800)));
  return _mm256_blendv_epi8(w, trail, _mm256_cmpeq_epi32(kind, Set32(0xDC00)));
}

struct Avx2Kernel {
  static constexpr std::size_t kBlock = 32;
  static constexpr std::size_t kOtherUnits = 8;
  static constexpr std::size_t kOtherBytes = 16;
  static constexpr std::size_t kOtherScratch = 16;

  // Eight units in 32-bit lanes, each lane's word computed for every kind
  // of unit and the right one kept; the two halves packed with one shuffle
  // and stored one after the other.
  static char* EncodeOther(const char16_t* in, char* out) noexcept {
    unsigned two = 0;
    unsigned three = 0;
    const __m256i words = EncodeWords8(in, two, three);
    if (two == kIrregular) return nullptr;
    const unsigned low = (two & 0xF) | ((three & 0xF) << 4);
    const unsigned high = (two >> 4) | (three & 0xF0);
    const __m256i order = _mm256_inserti128_si256(
        _mm256_castsi128_si256(Order(kPackWords.shuffle[low])), Order(kPackWords.shuffle[high]), 1);
    const __m256i packed = _mm256_shuffle_epi8(words, order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    out += kPackWords.length[low];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(packed, 1));
    return out + kPackWords.length[high];
  }

  static std::size_t OtherUtf8Length(const char16_t* in) noexcept {
    unsigned two = 0;
    unsigned three = 0;
    static_cast<void>(EncodeWords8(in, two, three));
    if (two == kIrregular) return 0;
    return 8 + static_cast<std::size_t>(__builtin_popcount(two) + __builtin_popcount(three));
  }

  // Each eight lanes packed with one shuffle and one 16-byte store.
  template <bool kWrite>
  static std::size_t DecodeOther(const unsigned char* in, char16_t* out,
                                 std::size_t& units) noexcept {
    unsigned emit = 0;
    const std::size_t taken = TakenBytes(in, emit);
    if (taken == 0) return 0;
    if constexpr (kWrite) {
      __m128i low;
      __m128i high;
      DecodeLanes(in, low, high);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), Shuffle(low, kPackLanes[emit & 0xFF]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + __builtin_popcount(emit & 0xFF)),
                       Shuffle(high, kPackLanes[emit >> 8]));
    }
    units += static_cast<std::size_t>(__builtin_popcount(emit));
    return taken;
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

  // As the SSE2 path counts, 32 bytes at a time.
  static std::size_t CountUnits(const unsigned char* s, std::size_t n) noexcept {
    const __m256i not_continuation = _mm256_set1_epi8(-65);
    const __m256i below_f0 = _mm256_set1_epi8(-17);
    const __m256i zero = _mm256_setzero_si256();
    std::size_t units = 0;
    std::size_t i = 0;
    while (n - i >= kBlock) {
      __m256i lanes = zero;
      for (int round = 0; round < 127 && n - i >= kBlock; ++round, i += kBlock) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i lead = _mm256_cmpgt_epi8(v, not_continuation);
        const __m256i four =
            _mm256_and_si256(_mm256_cmpgt_epi8(v, below_f0), _mm256_cmpgt_epi8(zero, v));
        lanes = _mm256_sub_epi8(_mm256_sub_epi8(lanes, lead), four);
      }
      const __m256i sums = _mm256_sad_epu8(lanes, zero);
      units += static_cast<std::size_t>(_mm256_extract_epi64(sums, 0)) +
               static_cast<std::size_t>(_mm256_extract_epi64(sums, 1)) +
               static_cast<std::size_t>(_mm256_extract_epi64(sums, 2)) +
               static_cast<std::size_t>(_mm256_extract_epi64(sums, 3));
    }
    return units + CountUnitsScalar(s + i, n - i);
  }
};

constexpr Utf8Kernel kKernel = MakeKernel<Avx2Kernel>();

}  // namespace

const Utf8Kernel& Avx2Utf8Kernel() noexcept { return kKernel; }

}  // namespace Korvane::detail
