#include "Korvane/runtime/Int32.h"

#include <array>

#include "Korvane/runtime/Exception.h"

namespace Korvane {
namespace {

constexpr bool IsParseSpace(char16_t c) noexcept { return c == u' ' || (c >= 0x09 && c <= 0x0D); }

}  // namespace

std::optional<std::int32_t> Int32::TryParse(std::u16string_view text, bool* overflow) noexcept {
  if (overflow) *overflow = false;
  // Plain digits, one to nine of them (no sign, no blanks, no overflow:
  // what almost every text is), in one tight loop.
  if (!text.empty() && text.size() <= 9) {
    std::uint32_t value = 0;
    std::size_t i = 0;
    for (std::uint32_t d; i < text.size() && (d = std::uint32_t{text[i]} - u'0') <= 9; ++i) {
      value = value * 10 + d;
    }
    if (i == text.size()) return static_cast<std::int32_t>(value);
  }
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && IsParseSpace(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  const std::size_t digits_start = i;
  // Accumulate the magnitude as a negative-free 64-bit value; stop growing it
  // once it is past the range so long digit runs cannot wrap.
  std::uint64_t magnitude = 0;
  bool too_big = false;
  while (i < n && text[i] >= u'0' && text[i] <= u'9') {
    if (!too_big) {
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i] - u'0');
      too_big = magnitude > 2147483648ULL;
    }
    ++i;
  }
  if (i == digits_start) return std::nullopt;
  while (i < n && IsParseSpace(text[i])) ++i;
  if (i != n) return std::nullopt;
  const std::uint64_t limit = negative ? 2147483648ULL : 2147483647ULL;
  if (too_big || magnitude > limit) {
    if (overflow) *overflow = true;
    return std::nullopt;
  }
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                  : static_cast<std::int32_t>(magnitude);
}

std::int32_t Int32::Parse(const String& text) {
  if (text.IsNull()) throw ArgumentNullException(u"s");
  bool overflow = false;
  if (auto value = TryParse(text.View(), &overflow)) return *value;
  if (overflow) throw OverflowException(u"Value was either too large or too small for an Int32.");
  throw FormatException();
}

String Int32::ToString(std::int32_t value) {
  std::array<char16_t, 12> buf{};
  std::size_t at = buf.size();
  std::int64_t v = value;
  const bool negative = v < 0;
  if (negative) v = -v;
  do {
    buf[--at] = static_cast<char16_t>(u'0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) buf[--at] = u'-';
  return String(std::u16string_view(buf.data() + at, buf.size() - at));
}

}  // namespace Korvane
