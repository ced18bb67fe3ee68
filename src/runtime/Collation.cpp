#include "runtime/Collation.h"

#include <unicode/ucol.h>
#include <unicode/uset.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Korvane/runtime/Exception.h"

namespace Korvane::detail {

namespace {

bool IsAsciiAlnumUnit(UChar32 c) noexcept {
  return c >= 0 && c < static_cast<UChar32>(kAsciiAlnumWeights.size()) &&
         kAsciiAlnumWeights[static_cast<std::size_t>(c)] != 0;
}

int Sign(int value) noexcept { return (value > 0) - (value < 0); }

// Whether `collator` orders the ASCII letters and digits as CompareAsciiAlnum
// does. Every condition is checked on the collator itself, so a locale with
// its own rules, a changed attribute or other ICU data only loses speed.
bool OrdersAsciiAlnumAsRoot(const UCollator* collator) {
  int32_t rules_length = 0;
  (void)ucol_getRules(collator, &rules_length);
  if (rules_length != 0) return false;  // tailored

  struct Expected {
    UColAttribute attribute;
    UColAttributeValue value;
  };
  const Expected defaults[] = {
      {UCOL_STRENGTH, UCOL_TERTIARY},
      {UCOL_FRENCH_COLLATION, UCOL_OFF},
      {UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE},
      {UCOL_CASE_FIRST, UCOL_OFF},
      {UCOL_CASE_LEVEL, UCOL_OFF},
      {UCOL_NUMERIC_COLLATION, UCOL_OFF},
  };
  for (const Expected& e : defaults) {
    UErrorCode status = U_ZERO_ERROR;
    if (ucol_getAttribute(collator, e.attribute, &status) != e.value || U_FAILURE(status)) {
      return false;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  if (ucol_getReorderCodes(collator, nullptr, 0, &status) != 0) return false;

  // No contraction made only of letters and digits, and no letter or digit
  // that expands to several collation elements.
  status = U_ZERO_ERROR;
  USet* contractions = uset_openEmpty();
  USet* expansions = uset_openEmpty();
  ucol_getContractionsAndExpansions(collator, contractions, expansions, true, &status);
  bool simple = U_SUCCESS(status);
  for (UChar32 c = 0; simple && c < static_cast<UChar32>(kAsciiAlnumWeights.size()); ++c) {
    if (IsAsciiAlnumUnit(c) && uset_contains(expansions, c)) simple = false;
  }
  std::array<UChar, 64> text{};
  const int32_t items = uset_getItemCount(contractions);
  for (int32_t i = 0; simple && i < items; ++i) {
    UChar32 start = 0;
    UChar32 end = 0;
    status = U_ZERO_ERROR;
    const int32_t length = uset_getItem(contractions, i, &start, &end, text.data(),
                                        static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) {
      simple = false;
    } else if (length > 0 &&
               IsAsciiAlnum(std::u16string_view(text.data(), static_cast<std::size_t>(length)))) {
      simple = false;
    }
  }
  uset_close(contractions);
  uset_close(expansions);
  if (!simple) return false;

  // ICU gives every letter and digit the weights of kAsciiAlnumWeights:
  // it agrees on every pair of single units. With no contraction or
  // expansion among them, a longer text is then ordered by those weights
  // as CompareKnownAsciiAlnum does (its agreement with ICU on random texts
  // is a test of its own, not a cost of every collator open).
  const auto agrees = [collator](char16_t a, char16_t b) {
    int fast = 0;
    const std::u16string_view x(&a, 1);
    const std::u16string_view y(&b, 1);
    if (!CompareAsciiAlnum(x, y, fast)) return false;
    return Sign(fast) == Sign(ucol_strcoll(collator, &a, 1, &b, 1));
  };
  for (char16_t a = 0; a < kAsciiAlnumWeights.size(); ++a) {
    for (char16_t b = 0; a != 0 && kAsciiAlnumWeights[a] != 0 && b < kAsciiAlnumWeights.size();
         ++b) {
      if (kAsciiAlnumWeights[b] != 0 && !agrees(a, b)) return false;
    }
  }
  return true;
}

}  // namespace

constexpr std::uint64_t kLanes = 0x0001000100010001ULL;  // one in each 16-bit lane

// Four units at a time, each in its own 16-bit lane of a word. A lane holding
// x < 0x80 gets bit 7 from x + (0x80 - lo) exactly when x >= lo, and the sum
// stays inside the lane, so a range test is two additions and a mask.
bool IsAsciiAlnum(std::u16string_view text) noexcept {
  const char16_t* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t bad = 0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    std::uint64_t x = 0;
    std::memcpy(&x, p + i, sizeof x);
    bad |= x & (0xFF80 * kLanes);  // beyond ASCII
    x &= 0x7F * kLanes;
    const std::uint64_t folded = x | (0x20 * kLanes);  // upper case to lower
    const std::uint64_t letter =
        (folded + (0x80 - 'a') * kLanes) & ~(folded + (0x80 - 'z' - 1) * kLanes);
    const std::uint64_t digit = (x + (0x80 - '0') * kLanes) & ~(x + (0x80 - '9' - 1) * kLanes);
    bad |= ~(letter | digit) & (0x80 * kLanes);
  }
  for (; i < n; ++i) {
    const char16_t c = p[i];
    bad |= static_cast<std::uint64_t>(c >> 7) |
           static_cast<std::uint64_t>(kAsciiAlnumWeights[c & 0x7F] == 0);
  }
  return bad == 0;
}

bool CompareAsciiAlnum(std::u16string_view a, std::u16string_view b, int& order) noexcept {
  if (!IsAsciiAlnum(a) || !IsAsciiAlnum(b)) return false;
  order = CompareKnownAsciiAlnum(a, b);
  return true;
}

// The process-wide set of opened collators. Reachable from a static pointer
// for the whole run, so leak checkers do not report it.
class CollationCache {
 public:
  static CollationCache& Instance() {
    static CollationCache* const cache = new CollationCache();
    return *cache;
  }

  const Collation& Get(std::string_view locale) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& c : collations_) {
      if (c->Locale() == locale) return *c;
    }
    collations_.reserve(collations_.size() + 1);
    UCollator* collator = Open(locale);
    collations_.emplace_back(
        new Collation(std::string(locale), collator, OrdersAsciiAlnumAsRoot(collator)));
    return *collations_.back();
  }

 private:
  static UCollator* Open(std::string_view locale) {
    const std::string id(locale);
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open(id.c_str(), &status);
    if (U_FAILURE(status)) {
      if (status == U_MEMORY_ALLOCATION_ERROR) throw OutOfMemoryException();
      throw Exception(String::FromNative("Korvane: ICU has no collation data."));
    }
    status = U_ZERO_ERROR;
    ucol_setAttribute(collator, UCOL_STRENGTH, UCOL_TERTIARY, &status);
    ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    return collator;
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Collation>> collations_;  // guarded by mutex_
};

namespace {

// The text of the first non-empty of LC_ALL, LC_COLLATE and LANG, or "".
std::string_view CollationVariable() noexcept {
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

const Collation& Collation::ForProcessLocale() {
  // Every list made asks for this, so each thread remembers the locale text
  // it saw last and its collation (collations live as long as the process):
  // while the environment stays the same, making a list takes no lock and
  // allocates nothing. The memory is a fixed buffer, which has no
  // destructor, as this runs from destructors at exit too; a longer text is
  // not remembered.
  constexpr std::size_t kRoom = 64;
  thread_local char last_text[kRoom];
  thread_local std::size_t last_length = 0;
  thread_local const Collation* last = nullptr;
  const std::string_view text = CollationVariable();
  if (last != nullptr && text == std::string_view(last_text, last_length)) return *last;
  const Collation& collation = CollationCache::Instance().Get(IcuLocaleFromPosix(text));
  if (text.size() <= kRoom) {
    std::copy(text.begin(), text.end(), last_text);
    last_length = text.size();
    last = &collation;
  } else {
    last = nullptr;
  }
  return collation;
}

const Collation& Collation::ForLocale(std::string_view icu_locale) {
  return CollationCache::Instance().Get(icu_locale);
}

int Collation::CompareViews(std::u16string_view a, std::u16string_view b) const {
  int order = 0;
  if (ascii_alnum_fast_ && CompareAsciiAlnum(a, b, order)) return order;
  return CompareByIcu(a, b);
}

int Collation::CompareByIcu(std::u16string_view a, std::u16string_view b) const {
  return static_cast<int>(ucol_strcoll(collator_, a.data(), static_cast<int32_t>(a.size()),
                                       b.data(), static_cast<int32_t>(b.size())));
}

std::string IcuLocaleFromPosix(std::string_view posix) {
  const std::size_t end = posix.find_first_of(".@");
  const std::string_view name = posix.substr(0, end);
  if (name.empty() || name == "C" || name == "POSIX") return std::string();
  return std::string(name);
}

std::string CollationLocaleFromEnvironment() { return IcuLocaleFromPosix(CollationVariable()); }

}  // namespace Korvane::detail
