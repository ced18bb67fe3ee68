// Decimal text to and from signed 32-bit integers.
#ifndef KORVANE_RUNTIME_INT32_H_
#define KORVANE_RUNTIME_INT32_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "Korvane/Export.h"
#include "Korvane/runtime/String.h"

namespace Korvane {

class KORVANE_API Int32 {
 public:
  Int32() = delete;

  // Parses optional white space (U+0009..U+000D, U+0020), an optional + or
  // -, one or more decimal digits 0-9, optional white space, and nothing
  // else. Raises FormatException for any other text, OverflowException for
  // a value outside -2147483648..2147483647, ArgumentNullException for an
  // absent text.
  [[nodiscard]] static std::int32_t Parse(const String& text);

  // The same rules without raising: the value, or std::nullopt with
  // `*overflow` (when given) telling an overflow from a format error.
  [[nodiscard]] static std::optional<std::int32_t> TryParse(std::u16string_view text,
                                                            bool* overflow = nullptr) noexcept;

  // Decimal text, with a leading - for negative values.
  [[nodiscard]] static String ToString(std::int32_t value);
};

}  // namespace Korvane

#endif  // KORVANE_RUNTIME_INT32_H_
