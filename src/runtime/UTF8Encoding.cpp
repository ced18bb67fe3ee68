/*
 * Offers UTF-8 conversion over the caller's arrays, leaving the work to the shared converters and
 * adding argument checks and the 32-bit limit on counts.
 */
#include "Korvane/runtime/UTF8Encoding.h"

#include <cstddef>
#include <limits>

#include "Korvane/runtime/Exception.h"
#include "runtime/Utf8.h"

namespace Korvane {
namespace {

constexpr auto kMaxCount = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

}  // namespace

UTF8Encoding::~UTF8Encoding() = default;

std::int32_t UTF8Encoding::GetByteCount(std::u16string_view chars) const {
  const std::size_t n = detail::Utf8Length(chars);
  // A unit may take three bytes, so even a text of permitted length can exceed the result type.
  if (n > kMaxCount) detail::ThrowTextTooLong();
  return static_cast<std::int32_t>(n);
}

std::int32_t UTF8Encoding::GetBytes(std::u16string_view chars, std::span<std::uint8_t> bytes,
                                    std::int32_t byteIndex) const {
  // An index equal to the size passes, leaving room for an empty text only.
  if (byteIndex < 0 || static_cast<std::size_t>(byteIndex) > bytes.size()) {
    throw ArgumentException(u"The byte index lies outside the array.");
  }
  std::size_t room = bytes.size() - static_cast<std::size_t>(byteIndex);
  // Capped so that the count returned below fits 32 bits.
  if (room > kMaxCount) room = kMaxCount;
  const std::size_t written =
      detail::EncodeUtf8Bounded(chars, reinterpret_cast<char*>(bytes.data() + byteIndex), room);
  if (written == detail::kDoesNotFit) {
    throw ArgumentException(u"The byte array has too little room for the UTF-8 form.");
  }
  return static_cast<std::int32_t>(written);
}

String UTF8Encoding::GetString(std::span<const std::uint8_t> bytes) const {
  // An empty span gives the empty text, not an absent one.
  return detail::DecodeUtf8(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace Korvane
