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

// Where the address text ends. `Readable(p)`: whether *p lies inside the
// text; `Stops(c)`: whether the unit c ends it there (a ":" ending the host
// part of host:port text, or the terminator of zero-terminated text, which
// is always readable). A unit that stops the text is neither a digit, a
// dot nor an x, so only a part's end needs to ask.
template <class Char>
struct Range {
  const Char* end;
  bool Readable(const Char* p) const noexcept { return p != end; }
  static bool Stops(Char /*c*/) noexcept { return false; }
};
struct RangeToColon {
  const char16_t* end;
  bool Readable(const char16_t* p) const noexcept { return p != end; }
  static bool Stops(char16_t c) noexcept { return c == u':'; }
};
struct ZeroToColon {
  static bool Readable(const char16_t* /*p*/) noexcept { return true; }
  static bool Stops(char16_t c) noexcept { return c == u'\0' || c == u':'; }
};

// One pass over the text, pointer by pointer; each part is read by a loop
// of its own base. The running value is checked against 32 bits at every
// digit, so no length of digits can wrap it. Returns where the text ended,
// or nullptr when it is not numeric IPv4 text; a stop before the end of a
// range gives what the range cut there gives.
template <class Char, class Text>
const Char* Parse(const Char* p, const Text text, std::uint32_t* address) noexcept {
  constexpr std::uint64_t kPartLimit = 0xFFFFFFFFu;
  std::uint32_t leading = 0;  // the parts before the last, one byte each
  unsigned parts = 0;         // count of parts before the last
  for (;;) {
    if (!text.Readable(p)) return nullptr;
    const std::uint32_t first = Unit(*p) - '0';
    if (first > 9) return nullptr;
    ++p;
    std::uint64_t value = first;
    if (first != 0) {
      for (std::uint32_t d; text.Readable(p) && (d = Unit(*p) - '0') <= 9; ++p) {
        value = value * 10 + d;
        if (value > kPartLimit) return nullptr;
      }
    } else if (text.Readable(p) && (Unit(*p) | 0x20) == 'x' && text.Readable(p + 1) &&
               HexValue(Unit(p[1])) < 16) {
      // 0x counts as a prefix only when a hex digit follows; otherwise the
      // part is the single 0 and the x is trailing text.
      ++p;
      for (std::uint32_t d; text.Readable(p) && (d = HexValue(Unit(*p))) < 16; ++p) {
        value = value * 16 + d;
        if (value > kPartLimit) return nullptr;
      }
    } else {
      for (std::uint32_t d; text.Readable(p) && (d = Unit(*p) - '0') <= 7; ++p) {
        value = value * 8 + d;
        if (value > kPartLimit) return nullptr;
      }
    }
    if (!text.Readable(p) || text.Stops(*p)) {
      // The last part fills the bytes that remain: 32, 24, 16 or 8 bits.
      if (value > (kPartLimit >> (8 * parts))) return nullptr;
      *address = leading | static_cast<std::uint32_t>(value);
      return p;
    }
    if (*p != '.' || parts == 3 || value > 0xFF) return nullptr;
    leading |= static_cast<std::uint32_t>(value) << (24 - 8 * parts);
    ++parts;
    ++p;
  }
}

}  // namespace

bool ParseIpv4(std::string_view text, std::uint32_t* address) noexcept {
  const char* const end = text.data() + text.size();
  return Parse(text.data(), Range<char>{end}, address) != nullptr;
}

bool ParseIpv4(std::u16string_view text, std::uint32_t* address) noexcept {
  const char16_t* const end = text.data() + text.size();
  return Parse(text.data(), Range<char16_t>{end}, address) != nullptr;
}

std::size_t ParseIpv4Host(std::u16string_view text, std::uint32_t* address) noexcept {
  const char16_t* const stop = Parse(text.data(), RangeToColon{text.data() + text.size()}, address);
  return stop == nullptr ? std::u16string_view::npos : static_cast<std::size_t>(stop - text.data());
}

const char16_t* ParseIpv4Host(const char16_t* text, std::uint32_t* address) noexcept {
  return Parse(text, ZeroToColon{}, address);
}

}  // namespace Korvane::detail
