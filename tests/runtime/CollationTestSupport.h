// Helpers of the sorted list's and the collation's tests: the locale
// environment of one test, and ICU's own order as a reference.
#ifndef KORVANE_TESTS_RUNTIME_COLLATIONTESTSUPPORT_H_
#define KORVANE_TESTS_RUNTIME_COLLATIONTESTSUPPORT_H_

#include <unicode/ucol.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Korvane/runtime/SortedList.h"
#include "runtime/Collation.h"

namespace Korvane::testing {

// Sets the locale variables for one test and puts the old values back.
class LocaleEnvironment {
 public:
  LocaleEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~LocaleEnvironment() {
    for (std::size_t i = 0; i < saved_.size(); ++i) Set(kNames[i], saved_[i]);
  }
  LocaleEnvironment(const LocaleEnvironment&) = delete;
  LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

  // Each of LC_ALL, LC_COLLATE, LANG: a value, or nullopt to unset it.
  void Use(std::optional<std::string> all, std::optional<std::string> collate,
           std::optional<std::string> lang) {
    Set("LC_ALL", all);
    Set("LC_COLLATE", collate);
    Set("LANG", lang);
  }

 private:
  static constexpr const char* kNames[] = {"LC_ALL", "LC_COLLATE", "LANG"};
  static void Set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::vector<std::optional<std::string>> saved_;
};

inline std::shared_ptr<Object> Value() { return std::make_shared<Object>(); }

inline std::vector<String> Keys(const SortedList& list) { return list.GetKeyList(); }

inline int Sign(int value) { return (value > 0) - (value < 0); }

inline int IcuOrder(const detail::Collation& collation, std::u16string_view a,
                    std::u16string_view b) {
  return Sign(ucol_strcoll(collation.Icu(), a.data(), static_cast<int32_t>(a.size()), b.data(),
                           static_cast<int32_t>(b.size())));
}

}  // namespace Korvane::testing

#endif  // KORVANE_TESTS_RUNTIME_COLLATIONTESTSUPPORT_H_
