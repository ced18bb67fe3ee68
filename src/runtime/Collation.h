// Collation: the ICU collators that order SortedList keys.
//
// One collator is opened per locale and shared by every list of that locale
// for the rest of the process (opening one costs about a millisecond; ICU
// allows any number of threads to compare with one collator at once). The
// collators are never closed, so a list that outlives static destruction
// still compares safely.
#ifndef KORVANE_SRC_RUNTIME_COLLATION_H_
#define KORVANE_SRC_RUNTIME_COLLATION_H_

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
  [[nodiscard]] int Compare(const String& a, const String& b) const;

 private:
  Collation(std::string locale, UCollator* collator) noexcept
      : locale_(std::move(locale)), collator_(collator) {}
  friend class CollationCache;

  std::string locale_;
  UCollator* collator_;  // never closed; const calls only
};

// The ICU locale id for collation that the environment names: the first
// non-empty of LC_ALL, LC_COLLATE and LANG, without its codeset (".UTF-8")
// and modifier ("@euro"). None, "C" and "POSIX" (with or without a codeset)
// give "" (ICU root), not ICU's reading of them as en_US_POSIX.
[[nodiscard]] std::string CollationLocaleFromEnvironment();

// The ICU locale id for one POSIX locale name, by the rules above.
[[nodiscard]] std::string IcuLocaleFromPosix(std::string_view posix);

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_RUNTIME_COLLATION_H_
