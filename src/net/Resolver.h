// The host-name lookup that cIpAddress calls: the one installed with
// SetHostLookup, or the system lookup.
#ifndef KORVANE_NET_RESOLVER_H_
#define KORVANE_NET_RESOLVER_H_

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace Korvane::detail {

// Asks the current lookup for `host` (present, non-empty). Thread-safe.
// Raises what an installed lookup raises.
[[nodiscard]] std::optional<in_addr> LookupHost(const char* host);

// Resolves `host` into `record` exactly as cIpAddress::address resolves its
// native form (the whole UTF-8 form, ending at the first U+0000, as the
// codec gives it), with `port`, and returns what that returns. Numeric text
// is parsed where it lies, with no narrowing: the parser's UTF-16 form
// gives what its narrow form gives for the native text. Other text is
// narrowed by the shared UTF-8 encoder, on the stack when it fits and
// through a codec of its own otherwise. Raises what an installed lookup
// raises, and OutOfMemoryException; `record` is then unchanged.
bool ResolveText(std::u16string_view host, std::int32_t port, sockaddr_in* record);

}  // namespace Korvane::detail

#endif  // KORVANE_NET_RESOLVER_H_
