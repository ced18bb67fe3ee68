// UTF8Encoding: UTF-16 text to and from UTF-8 bytes.
//
// It behaves as an encoding made with defaults: no byte-order mark is
// written and none is stripped (EF BB BF decodes to U+FEFF like any other
// character), and no input raises an error. Ill-formed UTF-8 decodes to one
// U+FFFD per maximal subpart, the practice the Unicode standard recommends:
// 61 F1 80 80 E1 80 C2 62 gives "a", three U+FFFD, "b"; ED A0 90 (an encoded
// surrogate) gives three U+FFFD. An unpaired surrogate encodes as EF BF BD.
//
// An encoding holds no state; one object may be used by any number of
// threads at once.
#ifndef KORVANE_RUNTIME_UTF8ENCODING_H_
#define KORVANE_RUNTIME_UTF8ENCODING_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "Korvane/Export.h"
#include "Korvane/runtime/Object.h"
#include "Korvane/runtime/String.h"

namespace Korvane {

class KORVANE_API UTF8Encoding : public Object {
 public:
  UTF8Encoding() noexcept = default;
  ~UTF8Encoding() override;
  UTF8Encoding(const UTF8Encoding&) = delete;
  UTF8Encoding& operator=(const UTF8Encoding&) = delete;

  // The number of bytes of the UTF-8 form of `chars`. Raises
  // ArgumentException when that count exceeds the 32-bit signed range.
  [[nodiscard]] std::int32_t GetByteCount(std::u16string_view chars) const;

  // Writes the UTF-8 form of `chars` into `bytes` from `byteIndex` on, in one
  // pass, and returns the number of bytes written. Raises ArgumentException
  // when `byteIndex` lies outside 0..bytes.size() or the form does not fit
  // in what follows it (at most 2^31 - 1 bytes are used); `bytes` may then
  // hold part of the form, and nothing past its end is written.
  std::int32_t GetBytes(std::u16string_view chars, std::span<std::uint8_t> bytes,
                        std::int32_t byteIndex) const;

  // Decodes `bytes` into text (never absent; empty bytes give the empty
  // text, which takes no allocation, other text one). Raises
  // OutOfMemoryException when the text cannot be had, ArgumentException when
  // it would be longer than a text can be.
  [[nodiscard]] String GetString(std::span<const std::uint8_t> bytes) const;
};

}  // namespace Korvane

#endif  // KORVANE_RUNTIME_UTF8ENCODING_H_
