// Int32::Parse on arbitrary text: it either gives a value that prints back
// to the same number or raises FormatException / OverflowException.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Korvane/runtime/Exception.h"
#include "Korvane/runtime/Int32.h"
#include "Korvane/runtime/String.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Korvane::String text =
      Korvane::String::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    const std::int32_t v = Korvane::Int32::Parse(text);
    if (Korvane::Int32::Parse(Korvane::Int32::ToString(v)) != v) std::abort();
  } catch (const Korvane::FormatException&) {
  } catch (const Korvane::OverflowException&) {
  }
  return 0;
}
