// Blocks of text that is not all ASCII, for the AVX2 path: sixteen UTF-16
// units to UTF-8, or thirty-two UTF-8 bytes to UTF-16, as Lemire and Mula
// describe ("Transcoding billions of Unicode characters per second with
// SIMD instructions", 2022): classify every unit or byte of the block at
// once, compute each character's result in its own lane, then squeeze out
// the lanes or bytes that give nothing with byte shuffles from tables made
// at compile time. Internal to the library; included only by Utf8Avx2.cpp,
// which is compiled for AVX2 (see Utf8Loops.h).
//
// A block is converted here only when it is regular: well-formed UTF-8
// whose sequences end inside the block, or UTF-16 whose surrogates all pair
// up inside it. Anything else (an ill-formed sequence, an unpaired or split
// surrogate) makes the block irregular, and the caller converts it with
// the scalar loop, so ill-formed input is replaced exactly as there.
//
// The SSE2 path has no byte shuffle (it came with SSSE3). Without one the
// squeezing goes lane by lane (a 4-byte store a unit, a 2-byte store a
// decoded unit); measured beside the scalar loop (Utf8EncodeMixed/Sse2,
// Utf8DecodeMixed/Sse2) that lost both ways, so the SSE2 path keeps its
// blocks for ASCII only. No SSSE3 or SSE4.1 level is built either: these
// kernels in 128-bit form (eight units or sixteen bytes a block, as they
// were first written, with AVX2's three-operand encodings even) gained
// nothing measurable over the scalar loop on mixed text, and with half the
// lanes a block's fixed cost (classifying, the table loads, the stores)
// is spread over half the text. The CPUs it would serve (x86-64 without
// AVX2: before 2013, and the small Atom-line cores) take the scalar loop.
//
// Constants go through Set16/Set8, which load them from memory (see there).
#ifndef KORVANE_SRC_RUNTIME_UTF8BLOCKS_H_
#define KORVANE_SRC_RUNTIME_UTF8BLOCKS_H_

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace Korvane::detail {
namespace {  // NOLINT(google-build-namespaces): one copy per path, see Utf8Loops.h

// The constants of the blocks, each in every 16-bit (8-bit) lane of a
// vector, in one table in memory. They are loaded through one pointer to
// the table that the compiler cannot see through, so that each load folds
// into the constant's use (one instruction) and all of them share one
// register: a constant the compiler can see it builds anew at each use with
// three instructions (a 64-bit immediate, a move to a vector register and a
// broadcast), and a pointer of its own to each spills.
inline constexpr int kWords[] = {0xFC00, 0xD800, 0xDC00, 0xFF80, 0,    0xF800, 0x00FF,
                                 0xFF00, 0x3F,   0x80,   0xE0,   0xC0, 0x3FF,  0x40,
                                 3,      0x0F,   0xF0,   0x1F,   7,    0xD7C0};
inline constexpr int kBytes[] = {-63, -33, -17, -65, -12, -96, -112, 0xE0, 0xED, 0xF0, 0xF4};

struct alignas(32) Splats {
  std::array<std::array<std::uint16_t, 16>, std::size(kWords)> words;
  std::array<std::array<std::uint8_t, 32>, std::size(kBytes)> bytes;
};

inline constexpr Splats kSplats = [] {
  Splats splats{};
  for (std::size_t k = 0; k < std::size(kWords); ++k) {
    splats.words[k].fill(static_cast<std::uint16_t>(kWords[k]));
  }
  for (std::size_t k = 0; k < std::size(kBytes); ++k) {
    splats.bytes[k].fill(static_cast<std::uint8_t>(kBytes[k]));
  }
  return splats;
}();

// Where `value` is in kWords (kBytes); a value missing from it fails the
// build, the throw not being a constant expression.
constexpr std::size_t WordAt(int value) {
  for (std::size_t k = 0; k < std::size(kWords); ++k) {
    if (kWords[k] == value) return k;
  }
  throw "a constant missing from its table";
}
constexpr std::size_t ByteAt(int value) {
  for (std::size_t k = 0; k < std::size(kBytes); ++k) {
    if (kBytes[k] == value) return k;
  }
  throw "a constant missing from its table";
}

inline const Splats* SplatTable() noexcept {
  const Splats* table = &kSplats;
  asm("" : "+r"(table));
  return table;
}

template <int kValue>
inline __m256i Set16() noexcept {
  constexpr std::size_t kAt = WordAt(kValue);
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(SplatTable()->words[kAt].data()));
}
template <int kValue>
inline __m256i Set8() noexcept {
  constexpr std::size_t kAt = ByteAt(kValue);
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(SplatTable()->bytes[kAt].data()));
}

template <int kMask>
inline __m256i And16(__m256i v) noexcept {
  return _mm256_and_si256(v, Set16<kMask>());
}

// --- UTF-16 to UTF-8, sixteen units --------------------------------------------

// The UTF-8 form of sixteen units in 16-bit lanes: the first two bytes of
// each unit's form in one vector (low byte first), the third in another,
// and in `kinds` two bits a unit (bit 2k for unit k taking more than one
// byte, bit 2k + 1 for it taking three), as one movemask gives them. A pair
// takes two bytes in each of its two units: the lead's the first two of
// the four, from u = its ten bits + 0x40, the trail's the last two, with
// the lead's low two bits on top of its own upper four. `regular` is false
// when a surrogate does not pair up inside the block, a pair cut by the
// block's end included: a block that takes fifteen units or sixteen as
// the text goes would make where the next block starts wait for this one's
// result, so the cut pair is left to a second attempt (kCut below).
struct EncodedUnits {
  __m256i first_two;
  __m256i third;
  std::uint32_t kinds;
  bool regular;
};

template <int kMask, int kValue>
inline __m256i Is16(__m256i c) noexcept {
  return _mm256_cmpeq_epi16(And16<kMask>(c), Set16<kValue>());
}

// One bit a unit of `a` in the low 16 bits, of `b` in the high 16.
inline unsigned Masks16(__m256i a, __m256i b) noexcept {
  return static_cast<unsigned>(
      _mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8)));
}

inline __m256i Or(__m256i a, __m256i b) noexcept { return _mm256_or_si256(a, b); }

template <int kShiftRight, int kMask, int kTop>
inline __m256i Bits(__m256i c) noexcept {
  return Or(And16<kMask>(_mm256_srli_epi16(c, kShiftRight)), Set16<kTop>());
}

// With kCut the block is regular only when its last unit is a lead and
// every other surrogate pairs up: the sixteen units are computed as usual,
// the caller keeping the first fifteen.
template <bool kCut = false>
inline void EncodeUnits16(const char16_t* in, EncodedUnits& out) noexcept {
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  const __m256i lead = Is16<0xFC00, 0xD800>(c);
  const __m256i trail = Is16<0xFC00, 0xDC00>(c);
  const unsigned surrogates = Masks16(lead, trail);
  if constexpr (kCut) {
    out.regular = (surrogates & 0x8000) != 0 && ((surrogates << 1) & 0xFFFF) == (surrogates >> 16);
  } else {
    out.regular = surrogates == 0 || ((surrogates & 0xFFFF) << 1) == (surrogates >> 16);
  }
  if (!out.regular) return;
  const __m256i ascii = Is16<0xFF80, 0>(c);
  const __m256i below_800 = Is16<0xF800, 0>(c);
  const __m256i three =
      _mm256_andnot_si256(Or(below_800, Or(lead, trail)), _mm256_cmpeq_epi16(c, c));
  out.kinds = static_cast<std::uint32_t>(_mm256_movemask_epi8(
      Or(_mm256_andnot_si256(ascii, Set16<0x00FF>()), _mm256_and_si256(three, Set16<0xFF00>()))));
  const __m256i low6 = Bits<0, 0x3F, 0x80>(c);
  __m256i first = Or(_mm256_srli_epi16(c, 12), Set16<0xE0>());
  __m256i second = _mm256_blendv_epi8(low6, Bits<6, 0x3F, 0x80>(c), three);
  first = _mm256_blendv_epi8(first, Or(_mm256_srli_epi16(c, 6), Set16<0xC0>()), below_800);
  if (surrogates != 0) {
    const __m256i u = _mm256_add_epi16(And16<0x3FF>(c), Set16<0x40>());
    const __m256i before = _mm256_alignr_epi8(c, _mm256_permute2x128_si256(c, c, 0x08), 14);
    const __m256i trail_first = Or(_mm256_slli_epi16(And16<3>(before), 4), Bits<6, 0x0F, 0x80>(c));
    first = _mm256_blendv_epi8(first, Or(_mm256_srli_epi16(u, 8), Set16<0xF0>()), lead);
    first = _mm256_blendv_epi8(first, trail_first, trail);
    second = _mm256_blendv_epi8(second, Bits<2, 0x3F, 0x80>(u), lead);
  }
  first = _mm256_blendv_epi8(first, c, ascii);
  out.first_two = Or(first, _mm256_slli_epi16(second, 8));
  out.third = _mm256_and_si256(three, low6);
}

// --- UTF-8 to UTF-16, thirty-two bytes -------------------------------------------

constexpr std::size_t kDecodeBlock = 32;

// One bit a byte of `v`: those signed above `below`, ASCII bytes included.
template <int kBelow>
inline std::uint64_t Above(__m256i v) noexcept {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(v, Set8<kBelow>())));
}

// Whether the byte after each E0, ED, F0 and F4 lies in its range (A0-BF,
// 80-9F, 90-BF, 80-8F): outside it the sequence is overlong, a surrogate
// or past U+10FFFF. `last` holds the thirty-two bytes before `v`.
inline bool SecondBytesFit(__m256i v, __m256i last) noexcept {
  // Each byte beside the one before it.
  const __m256i before = _mm256_alignr_epi8(v, _mm256_permute2x128_si256(last, v, 0x21), 15);
  const __m256i below_a0 = _mm256_cmpgt_epi8(Set8<-96>(), v);
  const __m256i below_90 = _mm256_cmpgt_epi8(Set8<-112>(), v);
  const __m256i after_e0 = _mm256_cmpeq_epi8(before, Set8<0xE0>());
  const __m256i after_ed = _mm256_cmpeq_epi8(before, Set8<0xED>());
  const __m256i after_f0 = _mm256_cmpeq_epi8(before, Set8<0xF0>());
  const __m256i after_f4 = _mm256_cmpeq_epi8(before, Set8<0xF4>());
  const __m256i bad =
      Or(Or(_mm256_and_si256(after_e0, below_a0), _mm256_andnot_si256(below_a0, after_ed)),
         Or(_mm256_and_si256(after_f0, below_90), _mm256_andnot_si256(below_90, after_f4)));
  return _mm256_movemask_epi8(bad) == 0;
}

// What a block of thirty-two bytes leaves to the next one: blocks follow
// one another at a constant step, so that where the next one starts never
// waits for this one's result, and a sequence that starts in one block may
// end in the next. Its unit is written by the block it starts in, which
// reads the bytes it needs past its end; the next block checks them.
struct DecodeCarry {
  // Bit k: the next block's byte k must be a continuation byte (k < 3).
  std::uint32_t needed = 0;
  // 1 when the block ended with the lead of a sequence of four bytes: the
  // next block's first lane gives its trail surrogate.
  std::uint32_t trail = 0;
  // The block's bytes, for the check of the second bytes in the next.
  __m256i last = _mm256_setzero_si256();
  // The block's leads and the lanes it took units from.
  std::uint32_t leads = 0;
  std::uint32_t emitted = 0;

  // Whether the block's last sequence rests on bytes not checked yet.
  [[nodiscard]] bool Pending() const noexcept { return needed != 0; }
  // Then the bytes of that sequence inside the block, and the units it gave.
  [[nodiscard]] std::size_t UnfinishedBytes() const noexcept {
    return static_cast<std::size_t>(__builtin_clz(leads)) + 1;
  }
  [[nodiscard]] std::size_t UnfinishedUnits() const noexcept {
    return static_cast<std::size_t>(
        __builtin_popcount(emitted >> (kDecodeBlock - UnfinishedBytes())));
  }
};

// Whether the block `v` is regular after `carry`: no byte that never
// occurs, every continuation byte needed by a lead (one in the block or
// before it) and every byte a lead needs inside the block a continuation
// byte, each second byte in its lead's range. Then `emit` gets a bit for
// each byte whose lane gives a unit (the first byte of each sequence, and
// the second of a sequence of four: its trail surrogate), `fours` a bit for
// each lane whose unit may be part of a pair, and `next` what the block
// leaves to the next one.
inline bool RegularBlock(__m256i v, const DecodeCarry& carry, std::uint32_t& emit,
                         std::uint32_t& fours, DecodeCarry& next) noexcept {
  const std::uint64_t high = static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
  const std::uint64_t lead = Above<-63>(v) & high;                              // C2 and up
  const std::uint64_t three = Above<-33>(v) & high;                             // E0 and up
  const std::uint64_t four = Above<-17>(v) & high;                              // F0 and up
  const std::uint64_t cont = high & ~Above<-65>(v);                             // 80-BF
  const std::uint64_t never = (high & ~cont & ~lead) | (Above<-12>(v) & high);  // C0, C1, F5-FF
  const std::uint64_t all = (lead << 1) | (three << 2) | (four << 3) | carry.needed;
  if (never != 0 || static_cast<std::uint32_t>(all) != cont) return false;
  if ((three | carry.needed) != 0 && !SecondBytesFit(v, carry.last)) return false;
  emit = static_cast<std::uint32_t>(~cont | (four << 1) | carry.trail);
  fours = static_cast<std::uint32_t>(four | (four << 1) | carry.trail);
  next.needed = static_cast<std::uint32_t>(all >> kDecodeBlock);
  next.trail = static_cast<std::uint32_t>(four >> (kDecodeBlock - 1));
  next.last = v;
  next.leads = static_cast<std::uint32_t>(lead);
  next.emitted = emit;
  return true;
}

// The unit of each of sixteen lanes, from its byte b0 and the two after it
// (b1, b2), whatever b0 is: the sequence's unit for a first byte, a trail
// surrogate for a continuation byte (kept only after a lead of four).
inline __m256i UnitsOf(__m256i b0, __m256i b1, __m256i b2, bool fours) noexcept {
  const __m256i c1 = And16<0x3F>(b1);
  const __m256i c2 = And16<0x3F>(b2);
  const __m256i tail = _mm256_or_si256(_mm256_slli_epi16(c1, 6), c2);
  const __m256i two = _mm256_or_si256(_mm256_slli_epi16(And16<0x1F>(b0), 6), c1);
  __m256i unit = _mm256_or_si256(_mm256_slli_epi16(b0, 12), tail);  // three bytes
  if (fours) {
    const __m256i four = _mm256_add_epi16(
        Set16<0xD7C0>(), _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(And16<7>(b0), 8),
                                                         _mm256_slli_epi16(c1, 2)),
                                         And16<3>(_mm256_srli_epi16(b2, 4))));
    unit = _mm256_blendv_epi8(four, unit, _mm256_cmpgt_epi16(Set16<0xF0>(), b0));
  }
  unit = _mm256_blendv_epi8(unit, two, _mm256_cmpgt_epi16(Set16<0xE0>(), b0));
  if (fours) {  // without them no continuation lane is kept
    const __m256i trail = _mm256_or_si256(And16<0x3FF>(tail), Set16<0xDC00>());
    unit = _mm256_blendv_epi8(unit, trail, _mm256_cmpgt_epi16(Set16<0xC0>(), b0));
  }
  return _mm256_blendv_epi8(unit, b0, _mm256_cmpgt_epi16(Set16<0x80>(), b0));
}

// The lanes of the sixteen bytes at `in`; reads two bytes past them.
// `fours` tells whether a lane among them may give part of a pair.
inline __m256i DecodeLanes(const unsigned char* in, bool fours) noexcept {
  auto widen = [](const unsigned char* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  };
  return UnitsOf(widen(in), widen(in + 1), widen(in + 2), fours);
}

// --- Shuffle tables, made at compile time -----------------------------------------

// For four units of an EncodedUnits, indexed by their eight bits of
// `kinds`: the byte shuffle that packs their bytes together.
constexpr std::array<std::array<std::uint8_t, 16>, 256> MakePackWords() noexcept {
  std::array<std::array<std::uint8_t, 16>, 256> table{};
  for (unsigned index = 0; index < 256; ++index) {
    unsigned out = 0;
    for (unsigned unit = 0; unit < 4; ++unit) {
      const unsigned bytes = 1 + ((index >> (2 * unit)) & 1) + ((index >> (2 * unit + 1)) & 1);
      for (unsigned b = 0; b < bytes; ++b) {
        table[index][out++] = static_cast<std::uint8_t>(4 * unit + b);
      }
    }
    while (out < 16) table[index][out++] = 0x80;  // zero
  }
  return table;
}

// The length of what each of those shuffles packs. A load from here beats
// counting the bits: the stores' addresses wait on it one after another.
constexpr std::array<std::uint8_t, 256> MakePackLength() noexcept {
  std::array<std::uint8_t, 256> table{};
  for (unsigned index = 0; index < 256; ++index) {
    table[index] = static_cast<std::uint8_t>(4 + std::popcount(index));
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
