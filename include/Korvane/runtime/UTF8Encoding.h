// UTF8Encoding: UTF-16 text to and from UTF-8 bytes.
//
// It behaves as an encoding made with defaults: no byte-order mark is
// written and none is stripped, and no input raises an error. Ill-formed
// UTF-8 decodes to one U+FFFD per maximal subpart (the practice the Unicode
// standard recommends), and an unpaired surrogate encodes as EF BF BD.
// An encoding holds no state; one object may be used by any number of
// threads at once.
#ifndef KORVANE_RUNTIME_UTF8ENCODING_H_
#define KORVANE_RUNTIME_UTF8ENCODING_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "Korvane/runtime/Object.h"
#include "Korvane/runtime/String.h"

namespace Korvane {

class UTF8Encoding : public Object {
 public:
  UTF8Encoding() noexcept = default;
  ~UTF8Encoding() override;

  // The number of bytes of the UTF-8 form of `chars`.
  [[nodiscard]] std::int32_t GetByteCount(std::u16string_view chars) const noexcept;

  // Writes the UTF-8 form of `chars` into `bytes` from `byteIndex` on and
  // returns the number of bytes written. Raises ArgumentException when
  // `byteIndex` lies outside `bytes` or the form does not fit in what
  // follows it; `bytes` may then hold part of the form.
  std::int32_t GetBytes(std::u16string_view chars, std::span<std::uint8_t> bytes,
                        std::int32_t byteIndex) const;

  // Decodes `bytes` into text (never absent).
  [[nodiscard]] String GetString(std::span<const std::uint8_t> bytes) const;
};

}  // namespace Korvane

#endif  // KORVANE_RUNTIME_UTF8ENCODING_H_
