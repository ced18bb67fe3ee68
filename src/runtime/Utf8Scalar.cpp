// The portable conversion path: ASCII eight units at a time with 64-bit
// word operations, for CPUs without a vector path of ours (and tested on
// its own everywhere).
#include <cstring>

#include "runtime/Utf8Loops.h"

namespace Korvane::detail {
namespace {

struct ScalarKernel {
  static constexpr std::size_t kBlock = 8;

  static std::uint64_t Load(const void* p) noexcept {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
  }

  // Plain loops over the block, which compilers unroll.
  static std::size_t AsciiUnits(const char16_t* in) noexcept {
    for (std::size_t k = 0; k < kBlock; ++k) {
      if (in[k] >= 0x80) return k;
    }
    return kBlock;
  }

  static std::size_t NarrowAscii(const char16_t* in, char* out) noexcept {
    const std::size_t k = AsciiUnits(in);
    for (std::size_t j = 0; j < kBlock; ++j) out[j] = static_cast<char>(in[j]);
    return k;
  }

  static std::size_t AsciiBytes(const unsigned char* in) noexcept {
    const std::uint64_t high = Load(in) & 0x8080808080808080u;
    if (high == 0) return kBlock;
    // The first byte whose high bit is set, in memory order.
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
      return static_cast<std::size_t>(__builtin_ctzll(high)) / 8;
    }
    for (std::size_t k = 0; k < kBlock; ++k) {
      if (in[k] >= 0x80) return k;
    }
    return kBlock;
  }

  static std::size_t WidenAscii(const unsigned char* in, char16_t* out) noexcept {
    for (std::size_t j = 0; j < kBlock; ++j) out[j] = in[j];
    return AsciiBytes(in);
  }

  static std::size_t CountUnits(const unsigned char* s, std::size_t n) noexcept {
    return CountUnitsScalar(s, n);
  }
};

constexpr Utf8Kernel kKernel = MakeKernel<ScalarKernel>();

}  // namespace

const Utf8Kernel& ScalarUtf8Kernel() noexcept { return kKernel; }

}  // namespace Korvane::detail
