// The UTF-8 <-> UTF-16 conversion loops, written once over a block kernel
// and compiled into each conversion path's own file (Utf8Scalar.cpp,
// Utf8Sse2.cpp, Utf8Avx2.cpp, Utf8Avx512.cpp). Internal to the library;
// include it only from those files.
//
// Everything here has internal linkage on purpose: each path's file gets
// its own copy, compiled for that file's instruction set, so code built for
// AVX2 or AVX-512 can never be merged into the code that runs on a CPU
// without it. The standard library's inline functions that those files use
// are shared by every file: the isa_objects test checks that the wide
// files' copies of them use no wide instruction.
//
// A kernel K provides, for blocks of K::kBlock units:
//   NarrowAscii(in, out): writes K::kBlock bytes at `out` (those past the
//     leading ASCII units are scratch) and returns the count of leading
//     units below U+0080.
//   AsciiUnits(in): that count alone, writing nothing.
//   WidenAscii(in, out): writes K::kBlock units at `out` (those past the
//     leading ASCII bytes are scratch) and returns the count of leading
//     bytes below 0x80.
//   AsciiBytes(in): that count alone.
//   CountUnits(s, n): the UTF-16 length of `n` bytes if they are
//     well-formed UTF-8 (bytes that are not continuation bytes, plus one
//     more for each lead of four bytes); for ill-formed bytes it may differ.
// A vector kernel also provides, for blocks of K::kOtherUnits units or
// K::kOtherBytes bytes that are not all ASCII (Utf8Blocks.h):
//   EncodeConstants::Load(): the constants of its blocks of other text,
//     read once for a run of them and handed to each (an empty struct for
//     a kernel that reads each at its use).
//   EncodeOther(in, out, k): writes the UTF-8 form of K::kOtherUnits units
//     at `out` and returns its end; nullptr, writing nothing, when the
//     block is irregular. Writes up to K::kOtherScratch bytes past the form,
//     and up to kOtherWrite<K> bytes in all (below). `k` are the constants.
//   EncodeCut(in, out, k): as EncodeOther for the first K::kOtherUnits - 1
//     units when the last is a lead and every other surrogate pairs up;
//     nullptr, writing nothing, otherwise.
//   OtherUtf8Length(in): their form's length, 0 when irregular.
//   DecodeConstants::Load(): as EncodeConstants, for decoding.
//   DecodeOther<kWrite>(in, out, units, carry, k): decodes the sequences
//     that start inside K::kOtherBytes bytes, adding their units to `units`
//     (and with kWrite writing them at `out`, and up to K::kOtherBytes units
//     there in all), and returns true; false, changing nothing, when the
//     block is irregular. Reads K::kOtherRead bytes. `carry`, a
//     K::DecodeState (value-initialised for the first block), is what the
//     block before left to check here, and becomes what this one leaves;
//     carry.Pending() tells whether the last block's units rest on bytes
//     that only the next block checks.
// An irregular block goes through the scalar loop whole, so that one bad
// unit or byte costs one failed attempt, not one per unit after it.
// Scratch is only ever written where the final result will lie, or inside
// the room a bounded loop was given, so no loop writes past its result.
#ifndef KORVANE_SRC_RUNTIME_UTF8LOOPS_H_
#define KORVANE_SRC_RUNTIME_UTF8LOOPS_H_

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtime/Utf8.h"

namespace Korvane::detail {
namespace {  // NOLINT(google-build-namespaces): one copy per path, see above

constexpr std::uint32_t kReplacement = 0xFFFD;

inline bool IsLead(char16_t c) noexcept { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsTrail(char16_t c) noexcept { return c >= 0xDC00 && c <= 0xDFFF; }

// The code point at text[i] (not ASCII), advancing i to its last unit. An
// unpaired surrogate gives U+FFFD.
inline std::uint32_t NextCodePoint(std::u16string_view text, std::size_t& i) noexcept {
  const char16_t c = text[i];
  if (c >= 0xD800 && c <= 0xDFFF) {
    if (IsLead(c) && i + 1 < text.size() && IsTrail(text[i + 1])) {
      const std::uint32_t low = text[i + 1];
      ++i;
      return 0x10000 + ((static_cast<std::uint32_t>(c) - 0xD800) << 10) + (low - 0xDC00);
    }
    return kReplacement;
  }
  return c;
}

inline std::size_t EncodedSize(std::uint32_t cp) noexcept {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

inline char* Put(std::uint32_t cp, char* p) noexcept {
  if (cp < 0x800) {
    p[0] = static_cast<char>(0xC0 | (cp >> 6));
    p[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return p + 2;
  }
  if (cp < 0x10000) {
    p[0] = static_cast<char>(0xE0 | (cp >> 12));
    p[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    p[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return p + 3;
  }
  p[0] = static_cast<char>(0xF0 | (cp >> 18));
  p[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  p[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  p[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return p + 4;
}

// The length an ASCII run reaches before the loops go on in blocks.
constexpr std::size_t kProbe = 8;

// Text shorter than this goes through a plain loop, as a scalar converter
// runs, after any ASCII it starts with, eight at a time: it could reach no
// block, and a line or a name pays nothing for the blocks of longer text.
constexpr std::size_t kShortText = 32;

// Whether kernel K has blocks for text that is not all ASCII.
template <class K>
concept HasOtherBlocks = requires {
  K::kOtherUnits;
};

// Whether kernel K encodes the last units of a text, fewer than a block of
// other text, as one block of their own:
//   EncodeTail(in, n, out): as EncodeOther for the n units at `in`, reading
//     and writing nothing past them and their form.
//   TailUtf8Length(in, n): their form's length, 0 when irregular.
template <class K>
concept HasTailBlocks = requires(const char16_t* in, char* out) {
  K::EncodeTail(in, std::size_t{1}, out);
  K::TailUtf8Length(in, std::size_t{1});
};

// The fewest units left that go to a tail block; fewer go one by one.
constexpr std::size_t kTailUnits = 8;

// Whether the eight units (bytes) at `p` are all ASCII, for the last
// stretch of a run too short for a block.
inline bool EightAscii(const char16_t* p) noexcept {
  std::uint64_t a;
  std::uint64_t b;
  std::memcpy(&a, p, sizeof a);
  std::memcpy(&b, p + 4, sizeof b);
  return ((a | b) & 0xFF80FF80FF80FF80u) == 0;
}
inline bool EightAscii(const unsigned char* p) noexcept {
  std::uint64_t a;
  std::memcpy(&a, p, sizeof a);
  return (a & 0x8080808080808080u) == 0;
}

// Writes the character at text[i] (not ASCII), advancing i to its last
// unit, and returns the end of what it wrote. Tested in the order of how
// often they come: two bytes, three bytes, then the surrogates.
inline char* PutOther(std::u16string_view text, std::size_t& i, char* p) noexcept {
  const std::uint32_t c = text[i];
  if (c < 0x800) {
    p[0] = static_cast<char>(0xC0 | (c >> 6));
    p[1] = static_cast<char>(0x80 | (c & 0x3F));
    return p + 2;
  }
  if ((c & 0xF800) != 0xD800) {
    p[0] = static_cast<char>(0xE0 | (c >> 12));
    p[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    p[2] = static_cast<char>(0x80 | (c & 0x3F));
    return p + 3;
  }
  return Put(NextCodePoint(text, i), p);
}

// Bytes of the UTF-8 form of `text`.
template <class K>
std::size_t Utf8LengthLoop(std::u16string_view text) noexcept {
  const std::size_t size = text.size();
  std::size_t i = 0;
  std::size_t bytes = 0;
  std::size_t run = kProbe - 1;  // text that starts with ASCII goes to blocks at once
  while (i < size) {
    if (text[i] < 0x80) {
      ++i;
      ++bytes;
      if (++run == kProbe) {
        run = 0;
        while (size - i >= K::kBlock) {
          const std::size_t k = K::AsciiUnits(text.data() + i);
          if (k < K::kBlock) {
            i += k;
            bytes += k;
            break;
          }
          i += K::kBlock;
          bytes += K::kBlock;
        }
      }
      continue;
    }
    run = 0;
    if constexpr (HasOtherBlocks<K>) {
      if (size - i >= K::kOtherUnits) {
        const std::size_t block = K::OtherUtf8Length(text.data() + i);
        if (block != 0) {
          i += K::kOtherUnits;
          bytes += block;
          continue;
        }
      }
    }
    bytes += EncodedSize(NextCodePoint(text, i));
    ++i;
  }
  return bytes;
}

// Where a run of blocks of other text stopped: the position, the output
// (EncodeBlocks) or the count of units (DecodeBlocks), and whether an
// irregular block stopped it.
struct BlocksEnd {
  std::size_t at;
  void* out;
  std::size_t units;
  bool irregular;
};

// The most bytes a block of other text writes, form and scratch: a kernel
// whose form may take more than its units and scratch (one that writes no
// scratch) says so in K::kOtherMostWrite.
template <class K>
constexpr std::size_t kOtherWrite = [] {
  if constexpr (requires { K::kOtherMostWrite; }) {
    return K::kOtherMostWrite;
  } else {
    return K::kOtherUnits + K::kOtherScratch;
  }
}();

// The units left that let a block of other text run, its scratch falling
// inside the form still to come: every unit left gives at least one byte.
template <class K>
constexpr std::size_t kOtherRoom = K::kOtherUnits + K::kOtherScratch;

// Whether (kBounded) the room left from `p` to `end` takes the block of
// other text at `in`: kOtherWrite<K> bytes, or, for a kernel that writes no
// scratch, the block's own form (near the end of the room, where a block
// would otherwise not be tried).
template <class K, bool kBounded>
inline bool OtherBlockFits([[maybe_unused]] const char16_t* in, [[maybe_unused]] const char* p,
                           [[maybe_unused]] const char* end) noexcept {
  if constexpr (kBounded) {
    const auto room = static_cast<std::size_t>(end - p);
    if (room >= kOtherWrite<K>) return true;
    if constexpr (K::kOtherScratch == 0) {
      const std::size_t form = K::OtherUtf8Length(in);
      return form != 0 && form <= room;
    }
    return false;
  }
  return true;
}

// Blocks of other text one after another, ASCII or not, from text[at] as
// long as they are regular, the units left are kOtherRoom<K> or more and
// the room left takes the next block (OtherBlockFits).
// Out of line, so that text that never reaches a block never pays for
// setting one up. The kernel's constants are read here, once: were each
// read at its use, every store through `p` (a char*, which may change any
// memory as far as the compiler knows) would have it read again. The same
// holds for DecodeBlocks, whose stores are vector stores, free to alias too.
template <class K, bool kBounded>
[[gnu::noinline]] BlocksEnd EncodeBlocks(const char16_t* text, std::size_t at, std::size_t stop,
                                         char* p, [[maybe_unused]] const char* end) noexcept {
  const typename K::EncodeConstants constants = K::EncodeConstants::Load();
  do {
    char* next = K::EncodeOther(text + at, p, constants);
    if (next == nullptr) [[unlikely]] {
      // The units before a pair cut by the block's end, else the block is
      // irregular.
      next = K::EncodeCut(text + at, p, constants);
      if (next == nullptr) return {at, p, 0, true};
      p = next;
      at += K::kOtherUnits - 1;
      continue;
    }
    p = next;
    at += K::kOtherUnits;  // a constant step: the next block need not wait for this one
  } while (stop - at >= kOtherRoom<K> && OtherBlockFits<K, kBounded>(text + at, p, end));
  return {at, p, 0, false};
}

// As EncodeBlocks, decoding from s[at] while K::kOtherRead bytes are left;
// with kWrite the units go to out[units...], and with kBounded while the
// room left up to `capacity` takes K::kOtherBytes units. The blocks follow
// at a constant step, each handing the next what it must check (see
// DecodeOther); where that goes unchecked, because the next block is
// irregular or there is none, the last block's last sequence is taken back
// and the scalar loop decodes it.
template <class K, bool kWrite, bool kBounded>
[[gnu::noinline]] BlocksEnd DecodeBlocks(const unsigned char* s, std::size_t at, std::size_t stop,
                                         char16_t* out, std::size_t units,
                                         [[maybe_unused]] std::size_t capacity) noexcept {
  const typename K::DecodeConstants constants = K::DecodeConstants::Load();
  typename K::DecodeState carry{};
  bool irregular = false;
  do {
    char16_t* const to = kWrite ? out + units : nullptr;  // counting: no room at all
    if (!K::template DecodeOther<kWrite>(s + at, to, units, carry, constants)) {
      irregular = true;
      break;
    }
    at += K::kOtherBytes;
  } while (stop - at >= K::kOtherRead && (!kBounded || capacity - units >= K::kOtherBytes));
  if (carry.Pending()) {
    return {at - carry.UnfinishedBytes(), nullptr, units - carry.UnfinishedUnits(), true};
  }
  return {at, nullptr, units, irregular};
}

// Whether kernel K takes the last units of an ASCII run, fewer than a
// block, as one block of their own:
//   NarrowAscii(in, n, out), WidenAscii(in, n, out): as NarrowAscii and
//     WidenAscii for the n units (bytes) at `in`, n < K::kBlock, reading
//     nothing past them and writing nothing past n bytes (units) at `out`.
template <class K>
concept HasAsciiTails = requires(const char16_t* units, const unsigned char* bytes, char* narrow,
                                 char16_t* wide) {
  K::NarrowAscii(units, std::size_t{1}, narrow);
  K::WidenAscii(bytes, std::size_t{1}, wide);
};

// ASCII from text[i] in blocks as long as they last, the units left are
// K::kBlock or more and (kBounded) the room left from `p` to `end` takes a
// block, advancing i and p. The step is constant, so the next block need
// not wait for this one's count. A kernel with tails (HasAsciiTails) takes
// the last units too, when they are kTailUnits or more and fit.
template <class K, bool kBounded>
inline void NarrowAsciiBlocks(const char16_t* text, std::size_t& i, std::size_t stop, char*& p,
                              [[maybe_unused]] const char* end) noexcept {
  while (stop - i >= K::kBlock && (!kBounded || static_cast<std::size_t>(end - p) >= K::kBlock)) {
    const std::size_t k = K::NarrowAscii(text + i, p);
    if (k < K::kBlock) {
      i += k;
      p += k;
      return;
    }
    i += K::kBlock;
    p += K::kBlock;
  }
  if constexpr (HasAsciiTails<K>) {
    const std::size_t left = stop - i;
    if (left >= kTailUnits && left < K::kBlock &&
        (!kBounded || static_cast<std::size_t>(end - p) >= left)) {
      const std::size_t k = K::NarrowAscii(text + i, left, p);
      i += k;
      p += k;
    }
  }
}

// As NarrowAsciiBlocks for bytes from s[i], widened to out[units...]
// (kWrite) or only counted, the room bounded (kBounded) by `capacity`.
template <class K, bool kWrite, bool kBounded>
inline void WidenAsciiBlocks(const unsigned char* s, std::size_t& i, std::size_t stop,
                             [[maybe_unused]] char16_t* out, std::size_t& units,
                             [[maybe_unused]] std::size_t capacity) noexcept {
  while (stop - i >= K::kBlock && (!kBounded || capacity - units >= K::kBlock)) {
    std::size_t k;
    if constexpr (kWrite) {
      k = K::WidenAscii(s + i, out + units);
    } else {
      k = K::AsciiBytes(s + i);
    }
    if (k < K::kBlock) {
      i += k;
      units += k;
      return;
    }
    i += K::kBlock;
    units += K::kBlock;
  }
  if constexpr (kWrite && HasAsciiTails<K>) {
    const std::size_t left = stop - i;
    if (left >= kTailUnits && left < K::kBlock && (!kBounded || capacity - units >= left)) {
      const std::size_t k = K::WidenAscii(s + i, left, out + units);
      i += k;
      units += k;
    }
  }
}

// The room a character of the scalar loop may need: a pair's four bytes.
constexpr std::size_t kCharRoom = 4;

// Encodes text[i, stop) to `p`, advancing both; a surrogate pair that
// starts before `stop` is taken whole. Without kBounded there are no room
// checks and the room must hold 3 bytes a unit and one more; with it the
// run stops (i < stop) once fewer than kCharRoom bytes are left before
// `end`, writing nothing past it.
//
// One plain loop, as a scalar converter runs, except that a run of ASCII
// that reaches kProbe units goes on in blocks: short runs between other
// characters pay only a count. Block scratch falls inside the form still
// to come (the units left are at least kBlock and each gives at least one
// byte) and, bounded, inside the room.
template <class K, bool kBounded = false>
inline void EncodeRun(std::u16string_view text, std::size_t& i_io, std::size_t stop, char*& p_io,
                      [[maybe_unused]] const char* end = nullptr) noexcept {
  // Locals, not the references: stores through `p` could change the
  // caller's variables as far as the compiler knows.
  std::size_t i = i_io;
  char* p = p_io;
  auto room = [&](std::size_t bytes) {
    return !kBounded || static_cast<std::size_t>(end - p) >= bytes;
  };
  std::size_t run = kProbe - 1;  // text that starts with ASCII goes to blocks at once
  [[maybe_unused]] std::size_t scalar_until = 0;
  while (i < stop) {
    if constexpr (kBounded) {
      if (!room(kCharRoom)) break;
    }
    const char16_t c = text[i];
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
      ++i;
      if (++run == kProbe) {
        run = 0;
        NarrowAsciiBlocks<K, kBounded>(text.data(), i, stop, p, end);
        if (stop - i >= 8 && room(8) && EightAscii(text.data() + i)) {  // too few for a block
          for (std::size_t j = 0; j < 8; ++j) p[j] = static_cast<char>(text[i + j]);
          i += 8;
          p += 8;
        }
      }
      continue;
    }
    run = 0;
    if constexpr (HasOtherBlocks<K>) {
      if (i >= scalar_until && stop - i >= kOtherRoom<K> &&
          OtherBlockFits<K, kBounded>(text.data() + i, p, end)) {
        const BlocksEnd blocks = EncodeBlocks<K, kBounded>(text.data(), i, stop, p, end);
        i = blocks.at;
        p = static_cast<char*>(blocks.out);
        if (blocks.irregular) scalar_until = i + K::kOtherUnits;
        continue;
      }
      if constexpr (HasTailBlocks<K>) {
        const std::size_t left = stop - i;
        if (i >= scalar_until && left < kOtherRoom<K> && left >= kTailUnits) {
          char* next = nullptr;
          if (!kBounded || room(3 * left)) {
            next = K::EncodeTail(text.data() + i, left, p);
          } else if (const std::size_t form = K::TailUtf8Length(text.data() + i, left);
                     form != 0 && room(form)) {
            next = K::EncodeTail(text.data() + i, left, p);
          }
          if (next != nullptr) {
            p = next;
            i = stop;
            continue;
          }
          scalar_until = stop;  // irregular, or it does not fit: one by one
        }
      }
    }
    p = PutOther(text, i, p);
    ++i;
  }
  i_io = i;
  p_io = p;
}

// Writes the UTF-8 form of `text` to `out` and returns its length. With
// kBounded, `capacity` is the room and a form that does not fit gives
// kDoesNotFit; without it the room is at least Utf8Length(text). The
// bounded form runs as the unbounded one while the room left takes any
// block or character, and checks each code point only in the last few
// bytes of the room.
template <class K, bool kBounded>
std::size_t EncodeLoop(std::u16string_view text, char* out, std::size_t capacity) noexcept {
  const std::size_t size = text.size();
  char* p = out;
  std::size_t i = 0;
  if constexpr (!kBounded) {
    if (size < kShortText) {
      for (; size - i >= 8 && EightAscii(text.data() + i); i += 8, p += 8) {
        for (std::size_t j = 0; j < 8; ++j) p[j] = static_cast<char>(text[i + j]);
      }
      if constexpr (HasTailBlocks<K>) {
        // A kernel with tail blocks takes the rest, fewer units than a
        // block, as one such block when it is regular: a few lanes at once
        // beat as many turns of the loop below, each with its branches.
        static_assert(kShortText <= K::kOtherUnits);
        if (size - i >= kTailUnits) {
          if (char* next = K::EncodeTail(text.data() + i, size - i, p); next != nullptr) {
            return static_cast<std::size_t>(next - out);
          }
        }
      }
      for (; i < size; ++i) {
        const char16_t c = text[i];
        if (c < 0x80) {
          *p++ = static_cast<char>(c);
        } else {
          p = PutOther(text, i, p);
        }
      }
      return static_cast<std::size_t>(p - out);
    }
    EncodeRun<K>(text, i, size, p);
    return static_cast<std::size_t>(p - out);
  }
  char* const end = out + capacity;
  [[maybe_unused]] bool checked_run = false;
  while (i < size) {
    const std::size_t room = static_cast<std::size_t>(end - p);
    {
      if (text[i] < 0x80 && size - i >= K::kBlock && room >= K::kBlock) {
        // ASCII goes in blocks as long as they last and fit.
        NarrowAsciiBlocks<K, true>(text.data(), i, size, p, end);
        continue;
      }
      if constexpr (HasOtherBlocks<K>) {
        // The rest with a room check a block or character, once.
        if (!checked_run) {
          checked_run = true;
          EncodeRun<K, true>(text, i, size, p, end);
          continue;
        }
      } else {
        // Without blocks of other text a check a character costs more than
        // running unchecked over as many units as the room surely holds,
        // again and again.
        const std::size_t safe = room == 0 ? 0 : std::min(size - i, (room - 1) / 3);
        if (safe >= K::kBlock) {
          EncodeRun<K>(text, i, i + safe, p);
          continue;
        }
      }
    }
    // Near the end of the room: one code point at a time, checked.
    const char16_t c = text[i];
    const std::uint32_t cp = c < 0x80 ? c : NextCodePoint(text, i);
    ++i;
    if (EncodedSize(cp) > room) return kDoesNotFit;
    if (cp < 0x80) {
      *p++ = static_cast<char>(cp);
    } else {
      p = Put(cp, p);
    }
  }
  return static_cast<std::size_t>(p - out);
}

// Decodes the sequence at s[i] (not ASCII), at most four bytes of `n`,
// calling emit(unit) for the one or two units it gives and advancing i past
// it. Ill-formed input gives one U+FFFD per maximal subpart, the practice
// the Unicode standard recommends (and ICU follows): a lead byte and the
// continuation bytes after it that could still begin a well-formed
// sequence are replaced together, and every other byte on its own. The
// second byte's range depends on the lead (E0: A0-BF, ED: 80-9F, F0: 90-BF,
// F4: 80-8F, others 80-BF), which shuts out overlong forms, surrogates and
// values above U+10FFFF.
template <class Emit>
inline void DecodeSequence(const unsigned char* s, std::size_t& i, std::size_t n,
                           Emit&& emit) noexcept {
  auto continues = [&](std::size_t at, unsigned lo, unsigned hi) {
    return at < n && s[at] >= lo && s[at] <= hi;
  };
  const unsigned b = s[i];
  if (b >= 0xC2 && b <= 0xDF) {
    if (continues(i + 1, 0x80, 0xBF)) {
      emit(((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu));
      i += 2;
    } else {
      emit(kReplacement);
      i += 1;
    }
  } else if (b >= 0xE0 && b <= 0xEF) {
    const unsigned lo = b == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = b == 0xED ? 0x9F : 0xBF;
    if (!continues(i + 1, lo, hi)) {
      emit(kReplacement);
      i += 1;
    } else if (!continues(i + 2, 0x80, 0xBF)) {
      emit(kReplacement);
      i += 2;
    } else {
      emit(((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu));
      i += 3;
    }
  } else if (b >= 0xF0 && b <= 0xF4) {
    const unsigned lo = b == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = b == 0xF4 ? 0x8F : 0xBF;
    if (!continues(i + 1, lo, hi)) {
      emit(kReplacement);
      i += 1;
    } else if (!continues(i + 2, 0x80, 0xBF)) {
      emit(kReplacement);
      i += 2;
    } else if (!continues(i + 3, 0x80, 0xBF)) {
      emit(kReplacement);
      i += 3;
    } else {
      const std::uint32_t cp = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) |
                               ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      emit(0xD800 + ((cp - 0x10000) >> 10));
      emit(0xDC00 + ((cp - 0x10000) & 0x3FF));
      i += 4;
    }
  } else {
    // A continuation byte without a lead, C0, C1 or F5-FF.
    emit(kReplacement);
    i += 1;
  }
}

// Decodes s[i, stop) to out[units...] (kWrite) or only counts, advancing
// i and `units` (a sequence that starts before `stop` is taken whole, up to
// three bytes past it). Without kBounded there are no room checks and the
// room must hold one unit for each byte up to stop and three more; with it
// the run stops (i < stop) once fewer than two units are left before
// `capacity`, writing nothing past it. Runs of ASCII go on in blocks once
// they reach kProbe bytes, as EncodeRun does; block scratch falls inside
// the room.
template <class K, bool kWrite, bool kBounded = false>
inline void DecodeRun(const unsigned char* s, std::size_t& i_io, std::size_t stop, std::size_t n,
                      char16_t* out, std::size_t& units_io,
                      [[maybe_unused]] std::size_t capacity = 0) noexcept {
  std::size_t i = i_io;  // locals, as in EncodeRun
  std::size_t units = units_io;
  auto emit = [&](std::uint32_t unit) {
    if constexpr (kWrite) out[units] = static_cast<char16_t>(unit);
    ++units;
  };
  auto room = [&](std::size_t more) { return !kBounded || capacity - units >= more; };
  std::size_t run = kProbe - 1;  // text that starts with ASCII goes to blocks at once
  [[maybe_unused]] std::size_t scalar_until = 0;
  while (i < stop) {
    if constexpr (kBounded) {
      if (!room(2)) break;
    }
    const unsigned b = s[i];
    if (b < 0x80) {
      emit(b);
      ++i;
      if (++run == kProbe) {
        run = 0;
        WidenAsciiBlocks<K, kWrite, kBounded>(s, i, stop, out, units, capacity);
        if (stop - i >= 8 && room(8) && EightAscii(s + i)) {  // too few for a block
          if constexpr (kWrite) {
            for (std::size_t j = 0; j < 8; ++j) out[units + j] = s[i + j];
          }
          i += 8;
          units += 8;
        }
      }
      continue;
    }
    run = 0;
    if constexpr (HasOtherBlocks<K>) {
      if (i >= scalar_until && stop - i >= K::kOtherRead && room(K::kOtherBytes)) {
        const BlocksEnd end = DecodeBlocks<K, kWrite, kBounded>(s, i, stop, out, units, capacity);
        i = end.at;
        units = end.units;
        if (end.irregular) scalar_until = i + K::kOtherBytes;
        continue;
      }
    }
    DecodeSequence(s, i, n, emit);
  }
  i_io = i;
  units_io = units;
}

// Whether kernel K decodes a whole short text as one block:
//   DecodeShort<kWrite>(s, n, out, room, units), n <= K::kShortBytes: false,
//     writing nothing, when the n bytes at `s` are not regular; otherwise
//     true, `units` their count of units, and with kWrite, when that is at
//     most `room`, the units written at `out`. Reads and writes nothing
//     past the bytes and their units.
template <class K>
concept HasShortBlock = requires(const unsigned char* s, char16_t* out, std::size_t& units) {
  K::template DecodeShort<true>(s, std::size_t{1}, out, std::size_t{1}, units);
};

// Decodes `n` bytes at `s` in one pass and returns the count of units.
// With kWrite the units go to `out`: with kBounded into at most `capacity`
// units (kDoesNotFit when they do not fit), without it into room for at
// least `n` units. Without kWrite they are only counted. The bounded form
// runs as the unbounded one while the room left takes any block or
// sequence, and checks each sequence only in the last unit of the room.
template <class K, bool kWrite, bool kBounded>
std::size_t DecodeLoop(const unsigned char* s, std::size_t n, char16_t* out,
                       std::size_t capacity) noexcept {
  std::size_t i = 0;
  std::size_t units = 0;
  if constexpr (HasShortBlock<K>) {
    if (n <= K::kShortBytes) {
      const std::size_t room = kBounded ? capacity : n;
      if (K::template DecodeShort<kWrite>(s, n, out, room, units)) {
        return kBounded && units > capacity ? kDoesNotFit : units;
      }
      units = 0;
    }
  }
  if constexpr (!kBounded) {
    if (n < kShortText) {
      auto emit = [&](std::uint32_t unit) {
        if constexpr (kWrite) out[units] = static_cast<char16_t>(unit);
        ++units;
      };
      for (; n - i >= 8 && EightAscii(s + i); i += 8, units += 8) {
        if constexpr (kWrite) {
          for (std::size_t j = 0; j < 8; ++j) out[units + j] = s[i + j];
        }
      }
      while (i < n) {
        if (s[i] < 0x80) {
          emit(s[i]);
          ++i;
        } else {
          DecodeSequence(s, i, n, emit);
        }
      }
      return units;
    }
    DecodeRun<K, kWrite>(s, i, n, n, out, units);
    return units;
  }
  if constexpr (HasOtherBlocks<K>) {
    DecodeRun<K, kWrite, true>(s, i, n, n, out, units, capacity);
  }
  while (i < n) {
    if constexpr (!HasOtherBlocks<K>) {
      // As EncodeLoop: unchecked over as many bytes as the room surely
      // takes, again and again.
      const std::size_t room = capacity - units;
      if (s[i] < 0x80 && n - i >= K::kBlock && room >= K::kBlock) {
        // ASCII goes in blocks as long as they last and fit.
        WidenAsciiBlocks<K, kWrite, true>(s, i, n, out, units, capacity);
        continue;
      }
      const std::size_t safe = room < 3 ? 0 : std::min(n - i, room - 3);
      if (safe >= K::kBlock) {
        DecodeRun<K, kWrite>(s, i, i + safe, n, out, units);
        continue;
      }
    }
    // Near the end of the room: one sequence at a time, checked.
    char16_t got[2];
    std::size_t count = 0;
    if (s[i] < 0x80) {
      got[count++] = s[i++];
    } else {
      DecodeSequence(s, i, n,
                     [&](std::uint32_t unit) { got[count++] = static_cast<char16_t>(unit); });
    }
    if (capacity - units < count) return kDoesNotFit;
    for (std::size_t k = 0; k < count; ++k) {
      if constexpr (kWrite) out[units] = got[k];
      ++units;
    }
  }
  return units;
}

// Whether kernel K scans zero-terminated text itself, and widens ASCII
// while copying it:
//   ScanNative(sz): the NativeScan of `sz`.
//   WidenCopyAscii(s, n, copy, out): as Utf8Kernel::widen_copy_ascii.
// Otherwise strlen makes the scan, which knows no ASCII.
template <class K>
concept HasNativeScan = requires(const unsigned char* s, unsigned char* copy, char16_t* out) {
  { K::ScanNative("") } -> std::same_as<NativeScan>;
  K::WidenCopyAscii(s, std::size_t{1}, copy, out);
};

// The kernel's path as the table of entry points that Utf8.cpp dispatches
// through.
template <class K>
constexpr Utf8Kernel MakeKernel() noexcept {
  Utf8Kernel kernel{};
  kernel.utf8_length = [](std::u16string_view text) noexcept { return Utf8LengthLoop<K>(text); };
  kernel.encode = [](std::u16string_view text, char* out) noexcept {
    return EncodeLoop<K, false>(text, out, 0);
  };
  kernel.encode_bounded = [](std::u16string_view text, char* out, std::size_t capacity) noexcept {
    return EncodeLoop<K, true>(text, out, capacity);
  };
  kernel.utf16_length = [](std::string_view bytes) noexcept {
    return DecodeLoop<K, false, false>(reinterpret_cast<const unsigned char*>(bytes.data()),
                                       bytes.size(), nullptr, 0);
  };
  kernel.decode = [](std::string_view bytes, char16_t* out) noexcept {
    return DecodeLoop<K, true, false>(reinterpret_cast<const unsigned char*>(bytes.data()),
                                      bytes.size(), out, 0);
  };
  kernel.decode_bounded = [](std::string_view bytes, char16_t* out, std::size_t capacity) noexcept {
    return DecodeLoop<K, true, true>(reinterpret_cast<const unsigned char*>(bytes.data()),
                                     bytes.size(), out, capacity);
  };
  kernel.count_units = [](std::string_view bytes) noexcept {
    return K::CountUnits(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  };
  kernel.scan_native = [](const char* sz) noexcept {
    if constexpr (HasNativeScan<K>) {
      return K::ScanNative(sz);
    } else {
      return NativeScan{std::strlen(sz), false};
    }
  };
  kernel.widen_copy_ascii = [](const char* s, std::size_t n, std::uint8_t* copy,
                               char16_t* out) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(s);
    if constexpr (HasNativeScan<K>) {
      K::WidenCopyAscii(bytes, n, copy, out);
    } else {
      std::memcpy(copy, s, n + 1);
      DecodeLoop<K, true, false>(bytes, n, out, 0);
    }
  };
  return kernel;
}

// CountUnits for the bytes a block kernel leaves over, and the whole of it
// for the scalar path.
inline std::size_t CountUnitsScalar(const unsigned char* s, std::size_t n) noexcept {
  std::size_t units = 0;
  for (std::size_t i = 0; i < n; ++i) {
    units +=
        static_cast<std::size_t>((s[i] & 0xC0) != 0x80) + static_cast<std::size_t>(s[i] >= 0xF0);
  }
  return units;
}

}  // namespace
}  // namespace Korvane::detail

#endif  // KORVANE_SRC_RUNTIME_UTF8LOOPS_H_
