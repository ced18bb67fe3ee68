// UTF-8 decoding against ICU on arbitrary bytes: the same UTF-16 text, one
// U+FFFD per maximal subpart of ill-formed input.
#include <unicode/ustring.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "Korvane/runtime/String.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Korvane::String ours = Korvane::String::FromUtf8(bytes);

  std::vector<UChar> icu(size + 1);
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(icu.data(), static_cast<int32_t>(icu.size()), &length, bytes.data(),
                       static_cast<int32_t>(size), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) std::abort();
  const std::u16string_view theirs(reinterpret_cast<const char16_t*>(icu.data()),
                                   static_cast<std::size_t>(length));
  if (ours.View() != theirs) std::abort();
  return 0;
}
