// UTF-8 decoding against ICU on arbitrary bytes, on every conversion path
// this CPU runs (scalar, SSE2, AVX2): the same UTF-16 text, one U+FFFD per
// maximal subpart of ill-formed input. The same bytes read as little-endian
// UTF-16 units are encoded on every path and checked against ICU too
// (unpaired surrogates as EF BF BD).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "IcuReference.h"
#include "Korvane/runtime/String.h"
#include "runtime/Utf8.h"

namespace {

using Korvane::detail::Utf8Path;

void CheckDecode(std::string_view bytes) {
  const std::u16string theirs = fuzz::IcuUtf16(bytes);
  if (Korvane::String::FromUtf8(bytes).View() != theirs) std::abort();
  if (Korvane::detail::Utf16Length(bytes) != theirs.size()) std::abort();
}

void CheckEncode(std::u16string_view text) {
  const std::string icu = fuzz::IcuUtf8(text);
  if (Korvane::String(text).ToUtf8() != icu) std::abort();
  std::string bounded(icu.size(), '\0');
  if (Korvane::detail::EncodeUtf8Bounded(text, bounded.data(), bounded.size()) != icu.size() ||
      bounded != icu) {
    std::abort();
  }
  if (!icu.empty() && Korvane::detail::EncodeUtf8Bounded(text, bounded.data(), icu.size() - 1) !=
                          Korvane::detail::kDoesNotFit) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::u16string units = fuzz::Utf16Units(data, size);
  const Utf8Path chosen = Korvane::detail::CurrentUtf8Path();
  for (const Utf8Path path :
       {Utf8Path::kScalar, Utf8Path::kSse2, Utf8Path::kAvx2, Utf8Path::kAvx512}) {
    if (!Korvane::detail::SetUtf8Path(path)) continue;
    CheckDecode(bytes);
    CheckEncode(units);
  }
  Korvane::detail::SetUtf8Path(chosen);
  return 0;
}
