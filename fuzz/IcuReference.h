// ICU as the fuzzers' reference for UTF-8 <-> UTF-16, with U+FFFD for
// ill-formed input and unpaired surrogates. A failure inside ICU aborts:
// the reference itself must never be in doubt.
#ifndef KORVANE_FUZZ_ICUREFERENCE_H_
#define KORVANE_FUZZ_ICUREFERENCE_H_

#include <unicode/ustring.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::u16string IcuUtf16(std::string_view bytes) {
  std::vector<UChar> units(bytes.size() + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) std::abort();
  return std::u16string(reinterpret_cast<const char16_t*>(units.data()),
                        static_cast<std::size_t>(length));
}

inline std::string IcuUtf8(std::u16string_view text) {
  std::string out(text.size() * 3 + 1, '\0');  // a unit takes 3 bytes at most
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                     reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) std::abort();
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace fuzz

#endif  // KORVANE_FUZZ_ICUREFERENCE_H_
