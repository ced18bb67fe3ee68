#include "net/Ipv4Parser.h"

#include <array>
#include <cstddef>

namespace Korvane::detail {
namespace {

constexpr std::uint64_t kPartLimit = 0xFFFFFFFFu;

constexpr int DigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Reads one part starting at `at` (which must hold a decimal digit) and
// moves `at` past it. Returns nullopt for a value beyond 32 bits.
std::optional<std::uint64_t> ReadPart(std::string_view text, std::size_t& at) noexcept {
  unsigned base = 10;
  if (text[at] == '0') {
    base = 8;
    // 0x counts as a prefix only when a hex digit follows; otherwise the
    // part is the single 0 and the x is trailing text.
    if (at + 2 < text.size() && (text[at + 1] == 'x' || text[at + 1] == 'X') &&
        DigitValue(text[at + 2]) < 16) {
      base = 16;
      at += 2;
    }
  }
  std::uint64_t value = 0;
  for (; at < text.size(); ++at) {
    const int digit = DigitValue(text[at]);
    if (digit >= static_cast<int>(base)) break;
    value = value * base + static_cast<unsigned>(digit);
    if (value > kPartLimit) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::uint32_t> ParseIpv4(std::string_view text) noexcept {
  static constexpr std::array<std::uint64_t, 4> kLastLimit = {0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu,
                                                              0xFFu};
  std::uint32_t leading = 0;  // the parts before the last, one byte each
  std::size_t parts = 0;      // count of parts before the last
  std::size_t at = 0;
  for (;;) {
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return std::nullopt;
    const std::optional<std::uint64_t> value = ReadPart(text, at);
    if (!value) return std::nullopt;
    if (at == text.size()) {
      if (*value > kLastLimit[parts]) return std::nullopt;
      return leading | static_cast<std::uint32_t>(*value);
    }
    if (text[at] != '.' || parts == 3 || *value > 0xFF) return std::nullopt;
    leading |= static_cast<std::uint32_t>(*value) << (24 - 8 * parts);
    ++parts;
    ++at;
  }
}

}  // namespace Korvane::detail
