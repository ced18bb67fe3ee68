// The exact parser of numeric IPv4 text behind cIpAddress.
#ifndef KORVANE_NET_IPV4PARSER_H_
#define KORVANE_NET_IPV4PARSER_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace Korvane::detail {

// The address that `text` stands for, in host byte order, when the whole of
// `text` is numeric IPv4 text: one to four parts separated by single dots,
// each part decimal, octal (a leading 0) or hexadecimal (0x or 0X and at
// least one hex digit); every part but the last at most 255, the last
// filling the bytes that remain (a: 32 bits, a.b: 24, a.b.c: 16, a.b.c.d: 8).
// Anything else, white space and trailing text included, gives std::nullopt.
// These are the forms inet_aton takes, without the trailing text it lets
// through. Allocates nothing.
[[nodiscard]] std::optional<std::uint32_t> ParseIpv4(std::string_view text) noexcept;

}  // namespace Korvane::detail

#endif  // KORVANE_NET_IPV4PARSER_H_
