#include "runtime/Collation.h"

#include <unicode/ucol.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Korvane/runtime/Exception.h"

namespace Korvane::detail {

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
    collations_.emplace_back(new Collation(std::string(locale), collator));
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

const Collation& Collation::ForProcessLocale() {
  return CollationCache::Instance().Get(CollationLocaleFromEnvironment());
}

const Collation& Collation::ForLocale(std::string_view icu_locale) {
  return CollationCache::Instance().Get(icu_locale);
}

int Collation::Compare(const String& a, const String& b) const {
  const std::u16string_view x = a.View();
  const std::u16string_view y = b.View();
  return static_cast<int>(ucol_strcoll(collator_, x.data(), static_cast<int32_t>(x.size()),
                                       y.data(), static_cast<int32_t>(y.size())));
}

std::string IcuLocaleFromPosix(std::string_view posix) {
  const std::size_t end = posix.find_first_of(".@");
  const std::string_view name = posix.substr(0, end);
  if (name.empty() || name == "C" || name == "POSIX") return std::string();
  return std::string(name);
}

std::string CollationLocaleFromEnvironment() {
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return IcuLocaleFromPosix(value);
  }
  return std::string();
}

}  // namespace Korvane::detail
