// Collation: the ICU collators that order SortedList keys.
//
// One collator is opened per locale and shared by every list of that locale
// for the rest of the process (opening one costs about a millisecond; ICU
// allows any number of threads to compare with one collator at once). The
// collators are never closed, so a list that outlives static destruction
// still compares safely.
#ifndef KORVANE_SRC_RUNTIME_COLLATION_H_
#define KORVANE_SRC_RUNTIME_COLLATION_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Korvane/runtime/String.h"

struct UCollator;

namespace Korvane::detail {

class Collation {
 public:
  // The collation of the process locale as the environment names it now
  // (see CollationLocaleFromEnvironment). Thread-safe.
  [[nodiscard]] static const Collation& ForProcessLocale();
  // The collation of an ICU locale id; "" is ICU's root collation. A locale
  // ICU has no data for falls back as ICU decides (ultimately to root).
  // Raises OutOfMemoryException when ICU cannot allocate, Exception when ICU
  // has no collation data at all. Thread-safe.
  [[nodiscard]] static const Collation& ForLocale(std::string_view icu_locale);

  Collation(const Collation&) = delete;
  Collation& operator=(const Collation&) = delete;

  // The locale id this collation was asked for ("" for root).
  [[nodiscard]] const std::string& Locale() const noexcept { return locale_; }

  // Tertiary-strength, case-sensitive comparison with canonical equivalence
  // (U+00E9 equals U+0065 U+0301): negative, zero or positive. Both texts
  // must be present.
  //
  // Two texts made only of the ASCII letters and digits are compared
  // without ICU when this collation orders them as the root collation does
  // (see OrdersAsciiAlnumAsRoot); the result has the same sign as ICU's.
  [[nodiscard]] int Compare(const String& a, const String& b) const {
    return CompareViews(a.View(), b.View());
  }
  [[nodiscard]] int CompareViews(std::u16string_view a, std::u16string_view b) const;
  // The same, always by ICU (for callers that know the fast comparison does
  // not apply).
  [[nodiscard]] int CompareByIcu(std::u16string_view a, std::u16string_view b) const;

  // True when the ASCII letters and digits are ordered as in the root
  // collation: untailored, default attributes apart from the tertiary
  // strength and normalisation set here, no contraction or expansion among
  // them, and ICU agreeing with the fast comparison on a probe of texts.
  [[nodiscard]] bool OrdersAsciiAlnumAsRoot() const noexcept { return ascii_alnum_fast_; }

  // The ICU collator itself, for comparing with it directly (benchmark
  // peers). Only const ICU calls may be made on it.
  [[nodiscard]] const UCollator* Icu() const noexcept { return collator_; }

 private:
  Collation(std::string locale, UCollator* collator, bool ascii_alnum_fast) noexcept
      : locale_(std::move(locale)), collator_(collator), ascii_alnum_fast_(ascii_alnum_fast) {}
  friend class CollationCache;

  std::string locale_;
  UCollator* collator_;  // never closed; const calls only
  bool ascii_alnum_fast_;
};

// Root collation weights of the ASCII letters and digits, one collation
// element each: (primary << 1) | upper. Primaries: digits 1..10 before the
// letters 11..36; a letter's two cases share a primary and differ at the
// tertiary level only, lower case first. 0 marks every other unit.
inline constexpr std::array<std::uint8_t, 128> kAsciiAlnumWeights = [] {
  std::array<std::uint8_t, 128> w{};
  for (std::size_t c = 0; c < 10; ++c) w['0' + c] = static_cast<std::uint8_t>((1 + c) << 1);
  for (std::size_t c = 0; c < 26; ++c) {
    w['a' + c] = static_cast<std::uint8_t>((11 + c) << 1);
    w['A' + c] = static_cast<std::uint8_t>(((11 + c) << 1) | 1);
  }
  return w;
}();

// True when every unit of `text` is an ASCII letter or digit (the empty
// text too).
[[nodiscard]] bool IsAsciiAlnum(std::u16string_view text) noexcept;

// The root collation's order of two texts made only of the ASCII letters
// and digits (the caller knows they are), at tertiary strength: digits
// before letters, letters in alphabetical order regardless of case (the
// first primary difference decides, and a shorter text that is a primary
// prefix of the other comes first), then the first difference of case
// (lower before upper). Negative, zero or positive.
[[nodiscard]] inline int CompareKnownAsciiAlnum(std::u16string_view a,
                                                std::u16string_view b) noexcept {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  int tertiary = 0;
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned wx = kAsciiAlnumWeights[a[i] & 0x7F];
    const unsigned wy = kAsciiAlnumWeights[b[i] & 0x7F];
    if (wx == wy) continue;
    if ((wx >> 1) != (wy >> 1)) return (wx >> 1) < (wy >> 1) ? -1 : 1;
    if (tertiary == 0) tertiary = (wx & 1) != 0 ? 1 : -1;  // upper case after lower
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return tertiary;
}

// CompareKnownAsciiAlnum after checking both texts; false, leaving `order`
// alone, when either holds any other unit.
[[nodiscard]] bool CompareAsciiAlnum(std::u16string_view a, std::u16string_view b,
                                     int& order) noexcept;

// The ICU locale id for collation that the environment names: the first
// non-empty of LC_ALL, LC_COLLATE and LANG, without its codeset (".UTF-8")
// and modifier ("@euro"). None, "C" and "POSIX" (with or without a codeset)
// give "" (ICU root), not ICU's reading of them as en_US_POSIX.
[[nodiscard]] std::string CollationLocaleFromEnvironment();

// The ICU locale id for one POSIX locale name, by the rules above.
[[nodiscard]] std::string IcuLocaleFromPosix(std::string_view posix);

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_RUNTIME_COLLATION_H_
