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
#include <random>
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

  // ICU agrees on every pair of single units and on a fixed probe of
  // longer texts that mixes case and shared prefixes.
  const auto agrees = [collator](std::u16string_view a, std::u16string_view b) {
    int fast = 0;
    if (!CompareAsciiAlnum(a, b, fast)) return false;
    const int icu = ucol_strcoll(collator, a.data(), static_cast<int32_t>(a.size()), b.data(),
                                 static_cast<int32_t>(b.size()));
    return Sign(fast) == Sign(icu);
  };
  std::u16string alnum;
  for (char16_t c = 0; c < kAsciiAlnumWeights.size(); ++c) {
    if (kAsciiAlnumWeights[c] != 0) alnum.push_back(c);
  }
  for (const char16_t a : alnum) {
    for (const char16_t b : alnum) {
      if (!agrees(std::u16string_view(&a, 1), std::u16string_view(&b, 1))) return false;
    }
  }
  std::minstd_rand random(20240611);
  const auto text_of = [&](std::size_t length) {
    std::u16string t;
    for (std::size_t i = 0; i < length; ++i) t.push_back(alnum[random() % alnum.size()]);
    return t;
  };
  for (int probe = 0; probe < 2000; ++probe) {
    std::u16string a = text_of(1 + random() % 4);
    std::u16string b = (probe % 2 == 0) ? a.substr(0, random() % (a.size() + 1)) : std::u16string();
    b += text_of(random() % 4);
    if (probe % 3 == 0 && !b.empty()) b[0] = static_cast<char16_t>(b[0] ^ 0x20 * (b[0] >= 'A'));
    if (!agrees(a, b) || !agrees(b, a)) return false;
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
  // allocates nothing.
  thread_local std::string last_text;
  thread_local const Collation* last = nullptr;
  const std::string_view text = CollationVariable();
  if (last != nullptr && text == last_text) return *last;
  const Collation& collation = CollationCache::Instance().Get(IcuLocaleFromPosix(text));
  last_text.assign(text);
  last = &collation;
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
