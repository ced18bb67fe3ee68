// The AVX-512 conversion path: ASCII sixty-four units or bytes a step,
// other text in blocks of thirty-two units or sixty-four bytes, each
// character computed in its own lane and the lanes squeezed together with
// one compress instruction (VBMI2) in place of shuffle tables. This file is
// compiled for AVX-512 F, BW, VL, CD, VBMI and VBMI2 with BMI2; its code
// runs only after both the CPU and the operating system were found to
// support them (Utf8.cpp), and nothing in it is shared with the other
// paths' files (Utf8Loops.h gives each file its own copy).
//
// As on the AVX2 path, a block is converted here only when it is regular
// (well-formed UTF-8 whose second bytes lie in their lead's range, or
// UTF-16 whose surrogates pair up inside the block); any other block goes
// through the scalar loop whole, so ill-formed input is replaced exactly as
// there. The compress goes to a register and is stored from there (masked
// where the form ends): compressing straight to memory is slow on some of
// these CPUs. The last units of a text, fewer than a block, are encoded as
// one more block read with a masked load; decoding leaves its last bytes
// to the scalar loop, but a whole text of sixty-four bytes or fewer is one
// block read with a masked load (DecodeShort). Zero-terminated text is
// measured, and seen to be ASCII or not, in one pass (ScanNative), and
// ASCII is widened while it is copied (WidenCopyAscii), for
// ASCIICodec::ascii2unicode. bench/utf8_paths_bench.cpp times the path
// beside the AVX2 and scalar paths (Utf8EncodeAscii/Avx512,
// Utf8DecodeAscii/Avx512, Utf8EncodeMixed/Avx512, Utf8DecodeMixed/Avx512),
// and bench/codec_bench.cpp the codec's calls (FromNative/...).
//
// GCC 12 warns of the "undefined" vectors the AVX-512 intrinsics start
// from as maybe uninitialized (or uninitialized), from inside its own
// header, once they are inlined and optimised; the header's code is what
// the pragma covers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <array>
#include <cstddef>
#include <cstdint>

#include "runtime/Utf8Loops.h"

namespace Korvane::detail {
namespace {

// The blocks' constants, each in every lane of a vector, in one table in
// memory reached through a pointer the compiler cannot see through (as
// Utf8Blocks.h does for the AVX2 path): each use is then one operand read
// from memory, where a constant the compiler can see it builds anew at each
// use from an immediate, with a broadcast. A run of blocks, encoded or
// decoded, reads its constants once (EncodeConstants, DecodeConstants).
constexpr std::uint64_t Bytes8(std::uint64_t byte) { return byte * 0x0101010101010101; }
constexpr std::uint64_t Words4(std::uint64_t word) { return word * 0x0001000100010001; }
constexpr std::uint64_t Dwords2(std::uint64_t dword) { return dword * 0x0000000100000001; }

// The fixed pick for each quadword: bits 18, 12, 6 and 0 of its low lane
// into its bytes 0 to 3, the same of its high lane into bytes 4 to 7.
constexpr std::uint64_t kFieldPick = 0x20262C3200060C12;

// For each quadword: its low lane's byte 0 into bytes 0 to 3, its high
// lane's into bytes 4 to 7.
constexpr std::uint64_t kZerosSpread = 0x2020202000000000;

// In byte k of each lane, the most leading zeros of a code point whose form
// has more than k bytes: 31, 24, 20, 15.
constexpr std::uint64_t kMostZeros = 0x0F14181F0F14181F;

// What (lead << 10) + trail is above the pair's code point.
constexpr std::uint32_t kPairOffset = 0x35FDC00;

inline constexpr std::uint64_t kPatterns[] = {Words4(0xF800),
                                              Words4(0xD800),
                                              Words4(0xFC00),
                                              Words4(0xFF80),
                                              Dwords2(1),
                                              Dwords2(0x3F3F3FFF),
                                              Dwords2(0U - kPairOffset),
                                              kFieldPick,
                                              kZerosSpread,
                                              kMostZeros,
                                              Words4(0x0FC0),
                                              Words4(0x07C0),
                                              Words4(0x0700),
                                              Words4(0xD7C0),
                                              Words4(0xDC00),
                                              Bytes8(0xC0),
                                              Bytes8(0xC2),
                                              Bytes8(0xE0),
                                              Bytes8(0xF0),
                                              Bytes8(0xF5),
                                              Bytes8(0xED),
                                              Bytes8(0xF4),
                                              Bytes8(0xA0),
                                              Bytes8(0x90)};

struct alignas(64) Splats {
  std::array<std::array<std::uint64_t, 8>, std::size(kPatterns)> vectors;
};

inline constexpr Splats kSplats = [] {
  Splats splats{};
  for (std::size_t k = 0; k < std::size(kPatterns); ++k) splats.vectors[k].fill(kPatterns[k]);
  return splats;
}();

// Where `pattern` is in kPatterns; one missing from it fails the build, the
// throw not being a constant expression.
constexpr std::size_t PatternAt(std::uint64_t pattern) {
  for (std::size_t k = 0; k < std::size(kPatterns); ++k) {
    if (kPatterns[k] == pattern) return k;
  }
  throw "a constant missing from its table";
}

template <std::uint64_t kPattern>
inline __m512i Splat() noexcept {
  constexpr std::size_t kAt = PatternAt(kPattern);
  const Splats* table = &kSplats;
  asm("" : "+r"(table));
  return _mm512_load_si512(table->vectors[kAt].data());
}

template <unsigned kWord>
inline __m512i Words() noexcept {
  return Splat<Words4(kWord)>();
}

// --- UTF-16 to UTF-8 -------------------------------------------------------------

// Each unit goes in a 32-bit lane as its code point (a lead's lane takes
// the whole pair, the trail's lane gives nothing). The leading zeros of the
// code point tell its length L; the code point is shifted up by 6 (4 - L)
// bits, so that one fixed bit-field pick (vpmultishiftqb) takes its lead
// byte's bits, then each continuation byte's six, into bytes 0 to L - 1 of
// the lane; the marks (C0, E0, F0 on the lead, 80 on the rest) are or-ed
// on, and bytes L to 3 are squeezed out: byte k of a lane is kept when
// the leading zeros, copied into each byte of the lane, are at most the
// most a code point of more than k bytes has (31, 24, 20, 15), which a
// lane that gives nothing (32 zeros) never is.
//
// Two 64-entry tables indexed by the leading zeros of (code point | 1),
// 32 for a lane that gives nothing: the shift, and the lead's mark (entry
// 0, which no code point reaches, gives the other bytes' mark 80, as a byte
// lookup gives every byte but the lowest of a lane entry 0).
struct alignas(64) EncodeTables {
  std::array<std::uint8_t, 64> shift;
  std::array<std::uint8_t, 64> mark;
};

constexpr EncodeTables kEncodeTables = [] {
  EncodeTables tables{};
  for (unsigned zeros = 0; zeros < 64; ++zeros) {
    unsigned length = 0;  // none below 11 or past 32
    if (zeros >= 11 && zeros <= 15) length = 4;
    if (zeros >= 16 && zeros <= 20) length = 3;
    if (zeros >= 21 && zeros <= 24) length = 2;
    if (zeros >= 25 && zeros <= 31) length = 1;
    constexpr std::uint8_t kMarks[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    if (length != 0) {
      tables.shift[zeros] = static_cast<std::uint8_t>(6 * (4 - length));
      tables.mark[zeros] = kMarks[length];
    }
  }
  tables.mark[0] = 0x80;
  return tables;
}();

inline __m512i Table(const std::array<std::uint8_t, 64>& table) noexcept {
  return _mm512_load_si512(table.data());
}

// The constants of the encoding, read once for a run of blocks and kept in
// registers, of which AVX-512 has 32. Read at each use (stores of the form
// may change any memory as far as the compiler knows), they cost a block
// about a dozen vector reads beside its one of text, and kept the load
// ports busy (64 Ki units of mixed text 13.2-14.2 us -> 10.2-10.4 us).
struct EncodeConstants {
  __m512i f800, d800, fc00;  // finding surrogates
  __m512i one, pair_offset, field_pick, low_bits, zeros_spread, most_zeros;
  __m512i shift, mark;  // the tables

  static EncodeConstants Load() noexcept {
    return {Words<0xF800>(),
            Words<0xD800>(),
            Words<0xFC00>(),
            Splat<Dwords2(1)>(),
            Splat<Dwords2(0U - kPairOffset)>(),
            Splat<kFieldPick>(),
            Splat<Dwords2(0x3F3F3FFF)>(),
            Splat<kZerosSpread>(),
            Splat<kMostZeros>(),
            Table(kEncodeTables.shift),
            Table(kEncodeTables.mark)};
  }
};

// The UTF-8 form of the sixteen units `w` (one a 32-bit lane) written at
// `out`, exactly its bytes; returns its end. `next` holds the unit after
// each, `leads` the lanes that take a pair and `none` those that give
// nothing (trails, and a lead cut by the block's end).
inline char* EncodeLanes(__m512i w, __m512i next, __mmask16 leads, __mmask16 none, char* out,
                         const EncodeConstants& k) noexcept {
  __m512i cp = w;
  if (leads != 0) {
    cp = _mm512_mask_add_epi32(w, leads, _mm512_add_epi32(_mm512_slli_epi32(w, 10), next),
                               k.pair_offset);
  }
  const __m512i zeros =
      _mm512_lzcnt_epi32(_mm512_maskz_or_epi32(static_cast<__mmask16>(~none), cp, k.one));
  const __m512i shift = _mm512_permutexvar_epi8(zeros, k.shift);
  const __m512i mark = _mm512_permutexvar_epi8(zeros, k.mark);
  const __m512i fields = _mm512_multishift_epi64_epi8(k.field_pick, _mm512_sllv_epi32(cp, shift));
  // (fields & 3F3F3FFF) | mark: the lead byte's bits are clean already.
  const __m512i bytes = _mm512_ternarylogic_epi32(fields, k.low_bits, mark, 0xEA);
  const __m512i spread = _mm512_multishift_epi64_epi8(k.zeros_spread, zeros);
  const __mmask64 keep = _mm512_cmple_epu8_mask(spread, k.most_zeros);
  const __m512i packed = _mm512_maskz_compress_epi8(keep, bytes);
  const auto length = static_cast<unsigned>(__builtin_popcountll(keep));
  _mm512_mask_storeu_epi8(out, _bzhi_u64(~0ULL, length), packed);
  return out + length;
}

// The lanes that hold a surrogate, of a lead and of a trail.
struct Surrogates {
  std::uint32_t any;
  std::uint32_t leads;
  std::uint32_t trails;
};

inline Surrogates SurrogatesOf(__m512i c, const EncodeConstants& k) noexcept {
  Surrogates s{};
  s.any = _mm512_cmpeq_epi16_mask(_mm512_and_si512(c, k.f800), k.d800);
  if (s.any != 0) {
    s.leads = _mm512_cmpeq_epi16_mask(_mm512_and_si512(c, k.fc00), k.d800);
    s.trails = s.any & ~s.leads;
  }
  return s;
}

// Whether every surrogate pairs up inside the block.
inline bool Paired(const Surrogates& s) noexcept {
  return (std::uint64_t{s.leads} << 1) == s.trails;
}

// --- UTF-8 to UTF-16 ---------------------------------------------------------------

constexpr std::size_t kBytes = 64;

// What a block of sixty-four bytes leaves to the next one (as the AVX2
// path's blocks do, Utf8Blocks.h): the blocks follow at a constant step,
// and a sequence that starts in one and ends in the next is decoded where
// it starts and checked by the next.
struct DecodeCarry {
  // Bit k: the next block's byte k must be a continuation byte (k < 3).
  std::uint64_t needed = 0;
  // 1 when the block ended with the lead of four bytes: the next block's
  // first lane gives its trail surrogate.
  std::uint64_t trail = 0;
  // 1 when the block's last byte was E0, ED, F0 or F4 (each on its own):
  // the next block checks its first byte against that lead's range.
  std::uint64_t after_e0 = 0;
  std::uint64_t after_ed = 0;
  std::uint64_t after_f0 = 0;
  std::uint64_t after_f4 = 0;
  // The block's leads and the lanes it took units from.
  std::uint64_t leads = 0;
  std::uint64_t emitted = 0;

  [[nodiscard]] bool Pending() const noexcept { return needed != 0; }
  [[nodiscard]] std::size_t UnfinishedBytes() const noexcept {
    return static_cast<std::size_t>(__builtin_clzll(leads)) + 1;
  }
  [[nodiscard]] std::size_t UnfinishedUnits() const noexcept {
    return static_cast<std::size_t>(__builtin_popcountll(emitted >> (kBytes - UnfinishedBytes())));
  }
};

// The constants of the decoding, read once for a run of blocks and kept in
// registers, as the encoding's are (EncodeConstants; Utf8DecodeMixed/Avx512
// 1Ki 199-205 -> 191-195 ns).
struct DecodeConstants {
  __m512i c0, c2, e0, ed, f0, f4, f5, a0, x90;  // the byte in each byte
  __m512i x0fc0, x07c0, x0700, d7c0, dc00;      // the unit in each unit

  static DecodeConstants Load() noexcept {
    return {Splat<Bytes8(0xC0)>(), Splat<Bytes8(0xC2)>(), Splat<Bytes8(0xE0)>(),
            Splat<Bytes8(0xED)>(), Splat<Bytes8(0xF0)>(), Splat<Bytes8(0xF4)>(),
            Splat<Bytes8(0xF5)>(), Splat<Bytes8(0xA0)>(), Splat<Bytes8(0x90)>(),
            Words<0x0FC0>(),       Words<0x07C0>(),       Words<0x0700>(),
            Words<0xD7C0>(),       Words<0xDC00>()};
  }
};

inline std::uint64_t Equal(__m512i v, __m512i bytes) noexcept {
  return _mm512_cmpeq_epi8_mask(v, bytes);
}
inline std::uint64_t AtLeast(__m512i v, __m512i bytes) noexcept {
  return _mm512_cmpge_epu8_mask(v, bytes);
}

// Whether the byte after each E0, ED, F0 and F4 lies in its range (A0-BF,
// 80-9F, 90-BF, 80-8F), those of the block before included; sets what
// `next` carries of them.
inline bool SecondBytesFit(__m512i v, const DecodeCarry& carry, DecodeCarry& next,
                           const DecodeConstants& k) noexcept {
  const std::uint64_t e0 = Equal(v, k.e0);
  const std::uint64_t ed = Equal(v, k.ed);
  const std::uint64_t f0 = Equal(v, k.f0);
  const std::uint64_t f4 = Equal(v, k.f4);
  const std::uint64_t below_a0 = ~AtLeast(v, k.a0);
  const std::uint64_t below_90 = ~AtLeast(v, k.x90);
  const std::uint64_t bad =
      (((e0 << 1) | carry.after_e0) & below_a0) | (((ed << 1) | carry.after_ed) & ~below_a0) |
      (((f0 << 1) | carry.after_f0) & below_90) | (((f4 << 1) | carry.after_f4) & ~below_90);
  next.after_e0 = e0 >> 63;
  next.after_ed = ed >> 63;
  next.after_f0 = f0 >> 63;
  next.after_f4 = f4 >> 63;
  return bad == 0;
}

// The lanes of a block: which give a unit, and of which kind.
struct DecodeKinds {
  std::uint64_t emit;   // a sequence's first byte, or a pair's trail lane
  std::uint64_t leads;  // C2 and up
  std::uint64_t three;  // E0 and up
  std::uint64_t four;   // F0 and up
  std::uint64_t trails;
};

// Whether the block `v` is regular after `carry` (as RegularBlock in
// Utf8Blocks.h, for sixty-four bytes); then `kinds` and `next` are set.
// Always inlined: a call (which -O2 makes of it) takes the constants from
// memory, where the caller has to put them first.
[[gnu::always_inline]] inline bool RegularBlock(__m512i v, const DecodeCarry& carry,
                                                DecodeKinds& kinds, DecodeCarry& next,
                                                const DecodeConstants& k) noexcept {
  const std::uint64_t high = _mm512_movepi8_mask(v);
  const std::uint64_t cont = _mm512_cmplt_epi8_mask(v, k.c0);  // 80-BF
  const std::uint64_t lead = AtLeast(v, k.c2);
  const std::uint64_t three = AtLeast(v, k.e0);
  const std::uint64_t four = AtLeast(v, k.f0);
  const std::uint64_t never = (high & ~cont & ~lead) | AtLeast(v, k.f5);  // C0, C1, F5-FF
  const std::uint64_t needed = (lead << 1) | (three << 2) | (four << 3) | carry.needed;
  if (never != 0 || needed != cont) return false;
  const bool special = (carry.after_e0 | carry.after_ed | carry.after_f0 | carry.after_f4) != 0;
  if (three != 0 || special) {
    if (!SecondBytesFit(v, carry, next, k)) return false;
  } else {
    next.after_e0 = next.after_ed = next.after_f0 = next.after_f4 = 0;
  }
  kinds.trails = (four << 1) | carry.trail;
  kinds.emit = ~cont | kinds.trails;
  kinds.leads = lead;
  kinds.three = three;
  kinds.four = four;
  next.needed = (lead >> 63) | (three >> 62) | (four >> 61);
  next.trail = four >> 63;
  next.leads = lead;
  next.emitted = kinds.emit;
  return true;
}

// (a & mask) | (b & ~mask), in one instruction.
inline __m512i Select(__m512i mask, __m512i a, __m512i b) noexcept {
  return _mm512_ternarylogic_epi32(a, b, mask, 0xE4);
}

// The unit of each of thirty-two lanes, whose byte is in b0 and the two
// bytes after it in b1 and b2 (a byte a 16-bit lane); the masks are the
// kinds' bits for these lanes. Lanes that give no unit hold scratch.
inline __m512i DecodeUnits(__m512i b0, __m512i b1, __m512i b2, std::uint32_t leads,
                           std::uint32_t three, std::uint32_t four, std::uint32_t trails,
                           const DecodeConstants& k) noexcept {
  // The low six bits of b1 above those of b2: the last twelve bits of a
  // sequence of three.
  const __m512i tail = Select(k.x0fc0, _mm512_slli_epi16(b1, 6), b2);
  __m512i unit = b0;
  unit = _mm512_mask_mov_epi16(unit, leads, Select(k.x07c0, _mm512_slli_epi16(b0, 6), b1));
  unit = _mm512_mask_mov_epi16(unit, three, _mm512_or_si512(_mm512_slli_epi16(b0, 12), tail));
  if ((four | trails) != 0) {
    // A lead of four: D7C0 + the code point's bits 10 to 20; the lane after
    // it, a trail: DC00 + its bits 0 to 9 (the or sets bits 10 and 11 anyway).
    const __m512i high = Select(k.x0700, _mm512_slli_epi16(b0, 8), _mm512_srli_epi16(tail, 4));
    unit = _mm512_mask_mov_epi16(unit, four, _mm512_add_epi16(high, k.d7c0));
    unit = _mm512_mask_mov_epi16(unit, trails, _mm512_or_si512(tail, k.dc00));
  }
  return unit;
}

// The units of the thirty-two bytes at `in` (reading two more), squeezed
// to those of the lanes `emit` and written at `out` (thirty-two units
// written, those past the squeezed ones as scratch); returns their end.
// The other masks are the kinds' bits for these bytes.
inline char16_t* DecodeLanes(const unsigned char* in, std::uint32_t emit, std::uint32_t leads,
                             std::uint32_t three, std::uint32_t four, std::uint32_t trails,
                             char16_t* out, const DecodeConstants& k) noexcept {
  auto widen = [](const unsigned char* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
  };
  const __m512i unit =
      DecodeUnits(widen(in), widen(in + 1), widen(in + 2), leads, three, four, trails, k);
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi16(emit, unit));
  return out + __builtin_popcount(emit);
}

// --- ASCII ---------------------------------------------------------------------------

// The ASCII blocks of this path, sixty-four units or bytes a step: a run's
// first unit past ASCII is found from one mask of the whole block, and the
// last units of a run, fewer than a block, go in one more block read with a
// masked load and written with a masked store, nothing past them touched.
struct Avx512AsciiBlocks {
  static constexpr std::size_t kBlock = 64;

  // The count of set bits before the first clear one.
  static std::size_t Leading(std::uint64_t ascii) noexcept {
    return ascii == ~0ULL ? kBlock : static_cast<std::size_t>(__builtin_ctzll(~ascii));
  }
  static std::uint64_t Present(std::size_t n) noexcept {
    return _bzhi_u64(~0ULL, static_cast<unsigned>(n));
  }

  // One bit per unit of the two halves, set when it is below U+0080.
  static std::uint64_t AsciiMask(__m512i a, __m512i b) noexcept {
    const std::uint64_t other = _mm512_test_epi16_mask(a, Words<0xFF80>()) |
                                (std::uint64_t{_mm512_test_epi16_mask(b, Words<0xFF80>())} << 32);
    return ~other;
  }

  static std::size_t AsciiUnits(const char16_t* in) noexcept {
    return Leading(AsciiMask(_mm512_loadu_si512(in), _mm512_loadu_si512(in + 32)));
  }

  static std::size_t NarrowAscii(const char16_t* in, char* out) noexcept {
    const __m512i a = _mm512_loadu_si512(in);
    const __m512i b = _mm512_loadu_si512(in + 32);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi16_epi8(a));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm512_cvtepi16_epi8(b));
    return Leading(AsciiMask(a, b));
  }

  // The first `n` units (fewer than kBlock) at `in`: their leading ASCII
  // count, with their bytes written (the units past the run as scratch).
  static std::size_t NarrowAscii(const char16_t* in, std::size_t n, char* out) noexcept {
    const std::uint64_t present = Present(n);
    const auto low = static_cast<__mmask32>(present);
    const auto high = static_cast<__mmask32>(present >> 32);
    const __m512i a = _mm512_maskz_loadu_epi16(low, in);
    const __m512i b = _mm512_maskz_loadu_epi16(high, in + 32);
    _mm512_mask_cvtepi16_storeu_epi8(out, low, a);
    _mm512_mask_cvtepi16_storeu_epi8(out + 32, high, b);
    return Leading(AsciiMask(a, b) & present);
  }

  static std::size_t AsciiBytes(const unsigned char* in) noexcept {
    return Leading(~_mm512_movepi8_mask(_mm512_loadu_si512(in)));
  }

  static std::size_t WidenAscii(const unsigned char* in, char16_t* out) noexcept {
    const __m512i v = _mm512_loadu_si512(in);
    _mm512_storeu_si512(out, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v)));
    _mm512_storeu_si512(out + 32, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)));
    return Leading(~_mm512_movepi8_mask(v));
  }

  // As NarrowAscii for the first `n` bytes.
  static std::size_t WidenAscii(const unsigned char* in, std::size_t n, char16_t* out) noexcept {
    const std::uint64_t present = Present(n);
    const __m512i v = _mm512_maskz_loadu_epi8(present, in);
    _mm512_mask_storeu_epi16(out, static_cast<__mmask32>(present),
                             _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v)));
    _mm512_mask_storeu_epi16(out + 32, static_cast<__mmask32>(present >> 32),
                             _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)));
    return Leading(~_mm512_movepi8_mask(v) & present);
  }

  // As the AVX2 path counts, four blocks of ASCII taken at once with one
  // test, the other blocks counted from two masks each, and the last bytes,
  // fewer than a block, read with a masked load.
  static std::size_t CountUnits(const unsigned char* s, std::size_t n) noexcept {
    auto load = [&](std::size_t at) { return _mm512_loadu_si512(s + at); };
    // Bytes that are not continuation bytes (80-BF, below C0 as signed
    // bytes), plus the leads of four.
    auto units_of = [](__m512i v, std::uint64_t present) {
      const std::uint64_t lead = ~_mm512_cmplt_epi8_mask(v, Splat<Bytes8(0xC0)>()) & present;
      const std::uint64_t four = _mm512_cmpge_epu8_mask(v, Splat<Bytes8(0xF0)>()) & present;
      return static_cast<std::size_t>(__builtin_popcountll(lead) + __builtin_popcountll(four));
    };
    std::size_t units = 0;
    std::size_t i = 0;
    for (; n - i >= 4 * kBlock; i += 4 * kBlock) {
      const __m512i a = load(i);
      const __m512i b = load(i + kBlock);
      const __m512i c = load(i + 2 * kBlock);
      const __m512i d = load(i + 3 * kBlock);
      if (_mm512_movepi8_mask(_mm512_or_si512(_mm512_ternarylogic_epi64(a, b, c, 0xFE), d)) == 0) {
        units += 4 * kBlock;
        continue;
      }
      units += units_of(a, ~0ULL) + units_of(b, ~0ULL) + units_of(c, ~0ULL) + units_of(d, ~0ULL);
    }
    for (; n - i >= kBlock; i += kBlock) units += units_of(load(i), ~0ULL);
    if (i < n) {
      const std::uint64_t present = Present(n - i);
      units += units_of(_mm512_maskz_loadu_epi8(present, s + i), present);
    }
    return units;
  }
};

struct Avx512Kernel : Avx512AsciiBlocks {
  static constexpr std::size_t kOtherUnits = 32;
  // The form is stored exactly (masked), so a block needs no more than its
  // own units; it takes up to three bytes a unit.
  static constexpr std::size_t kOtherScratch = 0;
  static constexpr std::size_t kOtherMostWrite = 3 * kOtherUnits;
  static constexpr std::size_t kOtherBytes = kBytes;
  static constexpr std::size_t kOtherRead = kBytes + 2;

  using EncodeConstants = detail::EncodeConstants;

  // The form of the units of `c` but those in `absent` (lanes past the
  // text), written exactly; nullptr when a surrogate does not pair up. With
  // kCut the block is taken only when its last unit is a lead and every
  // other surrogate pairs up, and its first thirty-one units are written.
  // Always inlined, as DecodeOther and RegularBlock are: a block made a
  // call (as -O2 makes them) takes its constants from memory again.
  template <bool kCut>
  [[gnu::always_inline]] static char* EncodeBlock(__m512i c, std::uint32_t absent, char* out,
                                                  const EncodeConstants& k) noexcept {
    Surrogates s = SurrogatesOf(c, k);
    if constexpr (kCut) {
      if ((s.leads >> 31) == 0 || ((s.leads << 1) != s.trails)) return nullptr;
      s.trails |= 1U << 31;  // the cut lead gives nothing
    } else if (!Paired(s)) {
      return nullptr;
    }
    const std::uint32_t none = s.trails | absent;
    const __m512i low = _mm512_cvtepu16_epi32(_mm512_castsi512_si256(c));
    const __m512i high = _mm512_cvtepu16_epi32(_mm512_extracti64x4_epi64(c, 1));
    __m512i next_low = low;
    __m512i next_high = high;
    if (s.leads != 0) {
      next_low = _mm512_alignr_epi32(high, low, 1);
      next_high = _mm512_alignr_epi32(_mm512_setzero_si512(), high, 1);
    }
    out = EncodeLanes(low, next_low, static_cast<__mmask16>(s.leads), static_cast<__mmask16>(none),
                      out, k);
    return EncodeLanes(high, next_high, static_cast<__mmask16>(s.leads >> 16),
                       static_cast<__mmask16>(none >> 16), out, k);
  }

  static char* EncodeOther(const char16_t* in, char* out, const EncodeConstants& k) noexcept {
    return EncodeBlock<false>(_mm512_loadu_si512(in), 0, out, k);
  }

  static char* EncodeCut(const char16_t* in, char* out, const EncodeConstants& k) noexcept {
    return EncodeBlock<true>(_mm512_loadu_si512(in), 0, out, k);
  }

  // The length of the form of the first `units` units of `c`, the rest
  // being zero; 0 when a surrogate does not pair up among them.
  static std::size_t FormLength(__m512i c, std::size_t units) noexcept {
    const Surrogates s = SurrogatesOf(c, EncodeConstants::Load());
    if (!Paired(s)) return 0;
    const std::uint32_t other = _mm512_test_epi16_mask(c, Words<0xFF80>());
    const std::uint32_t wide = _mm512_test_epi16_mask(c, Words<0xF800>());
    // One byte a unit, one more past ASCII, one more from U+0800 on but
    // for a surrogate: a pair's two units take two each.
    return units + static_cast<std::size_t>(__builtin_popcount(other)) +
           static_cast<std::size_t>(__builtin_popcount(wide)) -
           static_cast<std::size_t>(__builtin_popcount(s.any));
  }

  static std::size_t OtherUtf8Length(const char16_t* in) noexcept {
    return FormLength(_mm512_loadu_si512(in), kOtherUnits);
  }

  // The last `units` (fewer than kOtherUnits) of a text as one block: read
  // with a masked load, nothing past them. A lead as the last of them is
  // left unpaired, so the block is then irregular.
  static std::uint32_t Present(std::size_t units) noexcept {
    return _bzhi_u32(~0U, static_cast<unsigned>(units));
  }
  static char* EncodeTail(const char16_t* in, std::size_t units, char* out) noexcept {
    const std::uint32_t present = Present(units);
    return EncodeBlock<false>(_mm512_maskz_loadu_epi16(present, in), ~present, out,
                              EncodeConstants::Load());
  }
  static std::size_t TailUtf8Length(const char16_t* in, std::size_t units) noexcept {
    return FormLength(_mm512_maskz_loadu_epi16(Present(units), in), units);
  }

  using DecodeState = DecodeCarry;
  using DecodeConstants = detail::DecodeConstants;

  template <bool kWrite>
  [[gnu::always_inline]] static bool DecodeOther(const unsigned char* in, char16_t* out,
                                                 std::size_t& units, DecodeCarry& carry,
                                                 const DecodeConstants& k) noexcept {
    const __m512i v = _mm512_loadu_si512(in);
    DecodeKinds kinds{};
    DecodeCarry next;
    if (!RegularBlock(v, carry, kinds, next, k)) return false;
    if constexpr (kWrite) {
      for (unsigned half = 0; half < 2; ++half) {
        auto bits = [&](std::uint64_t mask) {
          return static_cast<std::uint32_t>(mask >> (32 * half));
        };
        out = DecodeLanes(in + 32 * half, bits(kinds.emit), bits(kinds.leads), bits(kinds.three),
                          bits(kinds.four), bits(kinds.trails), out, k);
      }
    }
    units += static_cast<std::size_t>(__builtin_popcountll(kinds.emit));
    carry = next;
    return true;
  }

  // --- Whole texts of one block ---

  static constexpr std::size_t kShortBytes = kBytes;

  // The `n` bytes at `in` (n <= kShortBytes) as one block read with a
  // masked load, nothing past them: false, writing nothing, when they are
  // not regular (a sequence cut by their end included); otherwise true,
  // `units` their count of units, and with kWrite, when that is at most
  // `room`, the units written at `out`, nothing past them. The lanes past
  // the text read as zero bytes, where a cut sequence finds no
  // continuation byte.
  template <bool kWrite>
  static bool DecodeShort(const unsigned char* in, std::size_t n, [[maybe_unused]] char16_t* out,
                          [[maybe_unused]] std::size_t room, std::size_t& units) noexcept {
    const std::uint64_t present = _bzhi_u64(~0ULL, static_cast<unsigned>(n));
    const __m512i v = _mm512_maskz_loadu_epi8(present, in);
    const __m512i low = _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v));
    const __m512i high = _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1));
    if (_mm512_movepi8_mask(v) == 0) {
      units = n;
      if constexpr (kWrite) {
        if (n <= room) {
          _mm512_mask_storeu_epi16(out, static_cast<__mmask32>(present), low);
          _mm512_mask_storeu_epi16(out + 32, static_cast<__mmask32>(present >> 32), high);
        }
      }
      return true;
    }
    DecodeKinds kinds{};
    DecodeCarry next;
    const DecodeConstants k = DecodeConstants::Load();
    if (!RegularBlock(v, DecodeCarry{}, kinds, next, k) || next.Pending()) return false;
    const std::uint64_t emit = kinds.emit & present;
    units = static_cast<std::size_t>(__builtin_popcountll(emit));
    if constexpr (kWrite) {
      if (units > room) return true;
      // Each half's bytes, and the bytes one and two on from them, widened
      // from masked loads that stop at the text's end; a text of 32 bytes
      // or fewer has no high half.
      for (unsigned half = 0; half < 2 && 32 * half < n; ++half) {
        auto widen = [&](unsigned on) {
          const unsigned from = 32 * half + on;
          return _mm512_cvtepu8_epi16(
              _mm256_maskz_loadu_epi8(static_cast<__mmask32>(present >> from), in + from));
        };
        auto bits = [&](std::uint64_t mask) {
          return static_cast<std::uint32_t>(mask >> (32 * half));
        };
        const std::uint32_t lanes = bits(emit);
        const __m512i unit =
            DecodeUnits(half == 0 ? low : high, widen(1), widen(2), bits(kinds.leads),
                        bits(kinds.three), bits(kinds.four), bits(kinds.trails), k);
        const auto count = static_cast<unsigned>(__builtin_popcount(lanes));
        _mm512_mask_storeu_epi16(out, _bzhi_u32(~0U, count),
                                 _mm512_maskz_compress_epi16(lanes, unit));
        out += count;
      }
    }
    return true;
  }

  // --- Zero-terminated text ---

  static constexpr std::uintptr_t kPage = 4096;  // the smallest page x86-64 has

  // The length of the text at `sz`, before its zero byte, and whether it
  // is all ASCII, in one pass: its lines are or-ed together, and the high
  // bits of the result looked at once. No load reaches into a page past
  // the one that holds the zero: four lines (256 bytes) are read at once
  // from where they lie in one page, one line where only it does, and the
  // last line of a page, where even that would cross, is read from its
  // aligned start (with bytes before the text, which are left out). A load
  // reads bytes past the zero only in the zero's own page, which the
  // hardware allows and the sanitizers would report as reads outside the
  // text's object (AddressSanitizer) or of memory freed since
  // (ThreadSanitizer), as the C library's own strlen does; both are told
  // to leave this function alone. The loads are made here, not in a
  // helper, so that the exemption covers them.
  __attribute__((no_sanitize("address", "thread"))) static NativeScan ScanNative(
      const char* sz) noexcept {
    __m512i any = _mm512_setzero_si512();  // the text's lines or-ed
    // The line `v` read at `at`, when its `valid` bytes hold the zero
    // (`zero`, those bytes' zeros): its valid bytes before the zero are
    // or-ed in and the scan's result is returned.
    auto ends = [&](__m512i v, const char* at, std::uint64_t zero, std::uint64_t valid = ~0ULL) {
      any = _mm512_or_si512(any, _mm512_maskz_mov_epi8(valid & ((zero & (0 - zero)) - 1), v));
      const auto length = static_cast<std::size_t>(at + __builtin_ctzll(zero) - sz);
      return NativeScan{length, _mm512_movepi8_mask(any) == 0};
    };
    const char* p = sz;
    if ((reinterpret_cast<std::uintptr_t>(p) & (kPage - 1)) <= kPage - kBytes) {
      // The first line on its own: a short text ends in it.
      const __m512i v = _mm512_loadu_si512(p);
      const std::uint64_t zero = _mm512_testn_epi8_mask(v, v);
      if (zero != 0) return ends(v, p, zero);
      any = v;
      p += kBytes;
    }
    for (;;) {
      const auto offset = reinterpret_cast<std::uintptr_t>(p) & (kPage - 1);
      if (offset <= kPage - 4 * kBytes) {
        const __m512i a = _mm512_loadu_si512(p);
        const __m512i b = _mm512_loadu_si512(p + kBytes);
        const __m512i c = _mm512_loadu_si512(p + 2 * kBytes);
        const __m512i d = _mm512_loadu_si512(p + 3 * kBytes);
        const __m512i least = _mm512_min_epu8(_mm512_min_epu8(a, b), _mm512_min_epu8(c, d));
        if (_mm512_testn_epi8_mask(least, least) == 0) {
          any = _mm512_ternarylogic_epi64(any, a, b, 0xFE);
          any = _mm512_ternarylogic_epi64(any, c, d, 0xFE);
          p += 4 * kBytes;
          continue;
        }
        const __m512i lines[] = {a, b, c, d};
        for (const __m512i& v : lines) {
          const std::uint64_t zero = _mm512_testn_epi8_mask(v, v);
          if (zero != 0) return ends(v, p, zero);
          any = _mm512_or_si512(any, v);
          p += kBytes;
        }
      } else if (offset <= kPage - kBytes) {
        const __m512i v = _mm512_loadu_si512(p);
        const std::uint64_t zero = _mm512_testn_epi8_mask(v, v);
        if (zero != 0) return ends(v, p, zero);
        any = _mm512_or_si512(any, v);
        p += kBytes;
      } else {
        // The page's last line, from its aligned start: the bytes from p.
        const char* const line = p - (offset & (kBytes - 1));
        const std::uint64_t valid = ~0ULL << (offset & (kBytes - 1));
        const __m512i v = _mm512_load_si512(line);
        const std::uint64_t zero = _mm512_testn_epi8_mask(v, v) & valid;
        if (zero != 0) return ends(v, line, zero, valid);
        any = _mm512_or_si512(any, _mm512_maskz_mov_epi8(valid, v));
        p = line + kBytes;
      }
    }
  }

  // The `n` ASCII bytes at `s` widened to `out`, and they and the zero
  // after them copied to `copy`, in one pass; nothing is read or written
  // past them.
  static void WidenCopyAscii(const unsigned char* s, std::size_t n, unsigned char* copy,
                             char16_t* out) noexcept {
    std::size_t i = 0;
    for (; n - i >= kBlock; i += kBlock) {
      const __m512i v = _mm512_loadu_si512(s + i);
      _mm512_storeu_si512(copy + i, v);
      _mm512_storeu_si512(out + i, _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v)));
      _mm512_storeu_si512(out + i + 32, _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)));
    }
    // Fewer than a block left, and the zero: read as a zero lane past them.
    const auto left = static_cast<unsigned>(n - i);
    const std::uint64_t present = _bzhi_u64(~0ULL, left);
    const __m512i v = _mm512_maskz_loadu_epi8(present, s + i);
    _mm512_mask_storeu_epi8(copy + i, _bzhi_u64(~0ULL, left + 1), v);
    _mm512_mask_storeu_epi16(out + i, static_cast<__mmask32>(present),
                             _mm512_cvtepu8_epi16(_mm512_castsi512_si256(v)));
    _mm512_mask_storeu_epi16(out + i + 32, static_cast<__mmask32>(present >> 32),
                             _mm512_cvtepu8_epi16(_mm512_extracti64x4_epi64(v, 1)));
  }
};

constexpr Utf8Kernel kKernel = MakeKernel<Avx512Kernel>();

}  // namespace

const Utf8Kernel& Avx512Utf8Kernel() noexcept { return kKernel; }

}  // namespace Korvane::detail
