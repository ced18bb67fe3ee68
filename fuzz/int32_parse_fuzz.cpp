// Int32::Parse and Int32::TryParse on arbitrary text against a reference
// written from the rules: optional white space (U+0009..U+000D, U+0020),
// an optional + or -, one or more digits 0-9, optional white space, and
// nothing else; FormatException for other text, OverflowException for a
// value outside the signed 32-bit range. A value that parses prints back as
// its canonical decimal text.
//
// Input: the first byte picks the form of the rest, UTF-8 (even) or raw
// UTF-16 code units, little-endian (odd), so lone surrogates, U+0000 and
// look-alike digits (U+0660, U+FF10) reach the parser too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "Korvane/runtime/Exception.h"
#include "Korvane/runtime/Int32.h"
#include "Korvane/runtime/String.h"

namespace {

enum class Outcome { kValue, kFormat, kOverflow };

struct Expected {
  Outcome outcome;
  std::int64_t value;
};

bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The rules, read one code unit at a time. Magnitudes are kept in 64 bits
// and clamped just past the 32-bit range, so no text can overflow them.
Expected Reference(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  const std::size_t digits_begin = i;
  std::int64_t magnitude = 0;
  constexpr std::int64_t kPastRange = std::int64_t{1} << 32;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
    magnitude = magnitude * 10 + (text[i] - u'0');
    if (magnitude > kPastRange) magnitude = kPastRange;
    ++i;
  }
  if (i == digits_begin) return {Outcome::kFormat, 0};
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i != text.size()) return {Outcome::kFormat, 0};
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return {Outcome::kOverflow, 0};
  return {Outcome::kValue, value};
}

std::u16string Decode(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  const std::uint8_t* rest = data + 1;
  const std::size_t rest_size = size - 1;
  if ((data[0] & 1) == 0) {
    const Korvane::String text =
        Korvane::String::FromUtf8(std::string_view(reinterpret_cast<const char*>(rest), rest_size));
    return std::u16string(text.View());
  }
  return fuzz::Utf16Units(rest, rest_size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::u16string units = Decode(data, size);
  const Expected expected = Reference(units);

  Outcome got = Outcome::kValue;
  std::int32_t value = 0;
  try {
    value = Korvane::Int32::Parse(Korvane::String(std::u16string_view(units)));
  } catch (const Korvane::FormatException&) {
    got = Outcome::kFormat;
  } catch (const Korvane::OverflowException&) {
    got = Outcome::kOverflow;
  }
  if (got != expected.outcome) std::abort();
  if (got == Outcome::kValue && value != expected.value) std::abort();

  bool overflow = false;
  const std::optional<std::int32_t> tried = Korvane::Int32::TryParse(units, &overflow);
  if (tried.has_value() != (expected.outcome == Outcome::kValue)) std::abort();
  if (tried && *tried != expected.value) std::abort();
  if (!tried && overflow != (expected.outcome == Outcome::kOverflow)) std::abort();

  if (got == Outcome::kValue &&
      Korvane::Int32::ToString(value).ToUtf8() != std::to_string(expected.value)) {
    std::abort();
  }
  return 0;
}
