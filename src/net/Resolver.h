// The host-name lookup that cIpAddress calls: the one installed with
// SetHostLookup, or the system lookup.
#ifndef KORVANE_NET_RESOLVER_H_
#define KORVANE_NET_RESOLVER_H_

#include <netinet/in.h>

#include <optional>

namespace Korvane::detail {

// Asks the current lookup for `host` (present, non-empty). Thread-safe.
// Raises what an installed lookup raises.
[[nodiscard]] std::optional<in_addr> LookupHost(const char* host);

}  // namespace Korvane::detail

#endif  // KORVANE_NET_RESOLVER_H_
