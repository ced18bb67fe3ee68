// The exact parser of numeric IPv4 text behind cIpAddress.
#ifndef KORVANE_NET_IPV4PARSER_H_
#define KORVANE_NET_IPV4PARSER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Korvane::detail {

// Stores in `*address` the address that `text` stands for, in host byte
// order, and returns true, when the whole of `text` is numeric IPv4 text:
// one to four parts separated by single dots, each part decimal, octal (a
// leading 0) or hexadecimal (0x or 0X and at least one hex digit); every
// part but the last at most 255, the last filling the bytes that remain
// (a: 32 bits, a.b: 24, a.b.c: 16, a.b.c.d: 8). Anything else, white space
// and trailing text included, gives false and leaves `*address` as it was.
// These are the forms inet_aton takes, without the trailing text it lets
// through. The UTF-16 form refuses any unit above U+007F, so it gives what
// the narrow form of all-ASCII text gives. Allocates nothing.
[[nodiscard]] bool ParseIpv4(std::string_view text, std::uint32_t* address) noexcept;
[[nodiscard]] bool ParseIpv4(std::u16string_view text, std::uint32_t* address) noexcept;

// The host part of host:port text, numeric: when the text before the first
// ":" (all of `text` without one) is numeric IPv4 text, stores its address
// and returns its length (the position of that ":", or text.size());
// otherwise returns npos and leaves `*address` as it was. Gives what
// ParseIpv4 gives for that part, in one pass that also finds the ":".
[[nodiscard]] std::size_t ParseIpv4Host(std::u16string_view text, std::uint32_t* address) noexcept;
// The same for zero-terminated text: the ":" or the terminating zero that
// ends the numeric host part, or nullptr.
[[nodiscard]] const char16_t* ParseIpv4Host(const char16_t* text, std::uint32_t* address) noexcept;

// The same as an optional: the address, or std::nullopt. (Inline, so that
// the optional stays in registers.)
[[nodiscard]] inline std::optional<std::uint32_t> ParseIpv4(std::string_view text) noexcept {
  std::uint32_t address = 0;
  if (!ParseIpv4(text, &address)) return std::nullopt;
  return address;
}
[[nodiscard]] inline std::optional<std::uint32_t> ParseIpv4(std::u16string_view text) noexcept {
  std::uint32_t address = 0;
  if (!ParseIpv4(text, &address)) return std::nullopt;
  return address;
}

}  // namespace Korvane::detail

#endif  // KORVANE_NET_IPV4PARSER_H_
