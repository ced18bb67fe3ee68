// What cLog's inline code needs. Not part of the public interface: code
// outside Korvane must not use anything here.
#ifndef KORVANE_INTERNAL_LOGPARTS_H_
#define KORVANE_INTERNAL_LOGPARTS_H_

#include <concepts>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace Korvane::detail {

// What the mask constructors take: an integer other than bool, or an
// unscoped enumeration, which converts to one implicitly as the mask
// operations' arguments do.
template <class T>
concept MaskArgument = (std::integral<T> && !std::same_as<T, bool>) ||
                       (std::is_enum_v<T> && std::is_convertible_v<T, std::underlying_type_t<T>>);

// The length of a zero-terminated array as String(const char16_t*) reads
// it: up to its first U+0000, never past the array. Straight-line code (a
// compare per unit, no loop), so that for a literal, whose units the
// compiler knows, it folds to a constant and a write scans nothing; a
// longer array is searched as usual.
template <std::size_t N, std::size_t... I>
constexpr std::size_t LiteralLengthOf(const char16_t (&text)[N],
                                      std::index_sequence<I...>) noexcept {
  std::size_t length = N;
  ((length = text[N - 1 - I] == u'\0' ? N - 1 - I : length), ...);
  return length;
}
inline constexpr std::size_t kFoldedLiteralLimit = 512;
template <std::size_t N>
constexpr std::size_t LiteralLength(const char16_t (&text)[N]) noexcept {
  if constexpr (N <= kFoldedLiteralLimit) {
    return LiteralLengthOf(text, std::make_index_sequence<N>());
  } else {
    std::size_t length = 0;
    while (length < N && text[length] != u'\0') ++length;
    return length;
  }
}

}  // namespace Korvane::detail

#endif  // KORVANE_INTERNAL_LOGPARTS_H_
