#include "net/Ipv4Parser.h"

#include <cstddef>

namespace Korvane::detail {
namespace {

// The code unit as an unsigned value, so that a char above 0x7F is not
// taken for a small negative one.
constexpr std::uint32_t Unit(char c) noexcept { return static_cast<unsigned char>(c); }
constexpr std::uint32_t Unit(char16_t c) noexcept { return c; }

// The value of a hexadecimal digit, or 16 and more for anything else.
constexpr std::uint32_t HexValue(std::uint32_t u) noexcept {
  if (u - '0' <= 9) return u - '0';
  const std::uint32_t lower = u | 0x20;  // folds A-F onto a-f, and nothing else onto them
  if (lower - 'a' <= 5) return lower - 'a' + 10;
  return 16;
}

// One pass over the text, pointer by pointer; each part is read by a loop
// of its own base. The running value is checked against 32 bits at every
// digit, so no length of digits can wrap it.
template <class Char>
bool Parse(const Char* p, const Char* const end, std::uint32_t* address) noexcept {
  constexpr std::uint64_t kPartLimit = 0xFFFFFFFFu;
  std::uint32_t leading = 0;  // the parts before the last, one byte each
  unsigned parts = 0;         // count of parts before the last
  for (;;) {
    if (p == end) return false;
    const std::uint32_t first = Unit(*p) - '0';
    if (first > 9) return false;
    ++p;
    std::uint64_t value = first;
    if (first != 0) {
      for (std::uint32_t d; p != end && (d = Unit(*p) - '0') <= 9; ++p) {
        value = value * 10 + d;
        if (value > kPartLimit) return false;
      }
    } else if (p != end && (Unit(*p) | 0x20) == 'x' && p + 1 != end && HexValue(Unit(p[1])) < 16) {
      // 0x counts as a prefix only when a hex digit follows; otherwise the
      // part is the single 0 and the x is trailing text.
      ++p;
      for (std::uint32_t d; p != end && (d = HexValue(Unit(*p))) < 16; ++p) {
        value = value * 16 + d;
        if (value > kPartLimit) return false;
      }
    } else {
      for (std::uint32_t d; p != end && (d = Unit(*p) - '0') <= 7; ++p) {
        value = value * 8 + d;
        if (value > kPartLimit) return false;
      }
    }
    if (p == end) {
      // The last part fills the bytes that remain: 32, 24, 16 or 8 bits.
      if (value > (kPartLimit >> (8 * parts))) return false;
      *address = leading | static_cast<std::uint32_t>(value);
      return true;
    }
    if (*p != '.' || parts == 3 || value > 0xFF) return false;
    leading |= static_cast<std::uint32_t>(value) << (24 - 8 * parts);
    ++parts;
    ++p;
  }
}

}  // namespace

bool ParseIpv4(std::string_view text, std::uint32_t* address) noexcept {
  return Parse(text.data(), text.data() + text.size(), address);
}

bool ParseIpv4(std::u16string_view text, std::uint32_t* address) noexcept {
  return Parse(text.data(), text.data() + text.size(), address);
}

}  // namespace Korvane::detail
