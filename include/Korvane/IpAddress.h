// cIpAddress: an IPv4 socket address laid out exactly as a sockaddr_in, and
// the replaceable host-name lookup behind it.
//
// A cIpAddress holds one sockaddr_in and nothing else, so a pointer to it is
// a pointer to that sockaddr_in (and, as the sockets interface expects, can
// be passed on as a sockaddr*):
//
//   cIpAddress ip;
//   ip.address("127.0.0.1", 8080);
//   connect(fd, reinterpret_cast<const sockaddr*>(ip.address()), sizeof(sockaddr_in));
//
// Threads: an endpoint guards nothing; one endpoint must not be changed by
// two threads at once. Different endpoints may resolve on several threads at
// once: the lookup runs on the calling thread and blocks it until it answers.
// The library never starts or stops the sockets layer.
#ifndef KORVANE_IPADDRESS_H_
#define KORVANE_IPADDRESS_H_

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>

#include "Korvane/Export.h"

namespace Korvane {

// A host-name lookup: the first IPv4 address of `host` (network byte order),
// or std::nullopt when it has none. The library calls it only for a present,
// non-empty host that is not numeric IPv4 text, on the thread that resolves,
// possibly on several threads at once. An error it raises reaches the caller
// of the resolving operation, which then changes nothing.
using HostLookup = std::function<std::optional<in_addr>(const char* host)>;

// Installs `lookup` in place of the current one and returns the one it
// replaced (empty when that was the system lookup). An empty `lookup`
// restores the system lookup. Thread-safe: a resolution that is under way
// while the lookup changes uses the old one or the new one, and an old
// lookup stays alive until the resolutions that use it are over. Raises
// OutOfMemoryException when `lookup` cannot be stored (nothing changes) or
// the replaced lookup cannot be copied for the caller (`lookup` is then in
// place).
KORVANE_API HostLookup SetHostLookup(HostLookup lookup);

// The system lookup: getaddrinfo restricted to IPv4 (safe on several threads
// at once), taking the first IPv4 address of the answer. Raises nothing.
[[nodiscard]] KORVANE_API std::optional<in_addr> SystemHostLookup(const char* host) noexcept;

}  // namespace Korvane

class KORVANE_API cIpAddress {
 public:
  // Family 2 (AF_INET), port 0, address 0 (any), eight zero bytes.
  cIpAddress() noexcept;

  // Stores `prt` cut to its low 16 bits (70000 gives 4464, -1 gives 65535),
  // in network byte order.
  void port(std::int32_t prt) noexcept;
  // The port in host byte order, 0 to 65535.
  [[nodiscard]] std::int32_t port() const noexcept;

  // Resolves `addrs` into this endpoint, keeping the current port, through
  // the static address(); its result is dropped, so a host that does not
  // resolve leaves the address 255.255.255.255. An absent `addrs` (also a
  // plain nullptr, which picks this overload) sets the address to 0.
  // Raises only what an installed lookup raises; the endpoint then stays.
  void address(const char* addrs);
  void address(std::nullptr_t) { address(static_cast<const char*>(nullptr)); }
  // The same with the port `prt` (cut to 16 bits).
  void address(const char* addrs, std::int32_t prt);
  // Copies all 16 bytes of `addrs`, family and trailing bytes included.
  // Raises Korvane::ArgumentNullException for an absent `addrs`, changing
  // nothing.
  void address(const sockaddr_in* addrs);
  // This endpoint's own storage, valid as long as the endpoint.
  [[nodiscard]] sockaddr_in* address() noexcept { return &m_sockaddr; }
  [[nodiscard]] const sockaddr_in* address() const noexcept { return &m_sockaddr; }

  // The address as "%u.%u.%u.%u" (bytes in storage order) in `buffer`, whose
  // size is `capacity` bytes; returns `buffer`. When `capacity` is not
  // greater than the text's length (0 or less included) or `buffer` is null,
  // returns nullptr and writes nothing. 255.255.255.255 needs 16 bytes.
  char* toString(char* buffer, std::int32_t capacity) const noexcept;
  // The same as "%u.%u.%u.%u:%u" with the port in host byte order;
  // 255.255.255.255:65535 needs 22 bytes.
  char* toStringExt(char* buffer, std::int32_t capacity) const noexcept;

  // Fills `record` for `host` and `port`: family 2, the port cut to 16 bits
  // in network byte order, and the address; the eight trailing bytes are not
  // touched. Returns
  //  - true with address 0 for an absent host;
  //  - true for numeric IPv4 text, which is the whole text in one of the
  //    forms a, a.b, a.b.c, a.b.c.d, each part decimal, octal (leading 0) or
  //    hexadecimal (0x), every part but the last at most 255 and the last
  //    filling the remaining bytes; 255.255.255.255 and 0xffffffff included.
  //    No lookup is made;
  //  - otherwise the answer of the host-name lookup: true with its first
  //    IPv4 address, or false with the address 255.255.255.255 when there is
  //    none (or that address is 255.255.255.255). The empty host gets no
  //    lookup and gives false.
  // Raises Korvane::ArgumentNullException for an absent `record`, and what
  // an installed lookup raises; `record` then stays as it was.
  static bool address(const char* host, std::int32_t port, sockaddr_in* record);

 private:
  friend struct cIpAddressLayout;
  sockaddr_in m_sockaddr;
};

// The layout the sockets interface relies on, checked at compile time.
struct cIpAddressLayout {
  static_assert(sizeof(cIpAddress) == sizeof(sockaddr_in) && sizeof(sockaddr_in) == 16);
  static_assert(std::is_standard_layout_v<cIpAddress>);
  static_assert(std::is_trivially_copyable_v<cIpAddress>);
  // The record is the first (and only) member, so a cIpAddress* and the
  // sockaddr_in* of its record are pointer-interconvertible, and each field
  // lies where sockaddr_in has it.
  static_assert(offsetof(cIpAddress, m_sockaddr) == 0);
  static_assert(offsetof(cIpAddress, m_sockaddr.sin_family) == offsetof(sockaddr_in, sin_family));
  static_assert(offsetof(cIpAddress, m_sockaddr.sin_port) == offsetof(sockaddr_in, sin_port));
  static_assert(offsetof(cIpAddress, m_sockaddr.sin_addr) == offsetof(sockaddr_in, sin_addr));
  static_assert(offsetof(cIpAddress, m_sockaddr.sin_zero) == offsetof(sockaddr_in, sin_zero));
  // The bytes: family 0-1, port 2-3, address 4-7, zero 8-15.
  static_assert(offsetof(sockaddr_in, sin_family) == 0 && sizeof(sa_family_t) == 2);
  static_assert(offsetof(sockaddr_in, sin_port) == 2 && sizeof(in_port_t) == 2);
  static_assert(offsetof(sockaddr_in, sin_addr) == 4 && sizeof(in_addr) == 4);
  static_assert(offsetof(sockaddr_in, sin_zero) == 8);
};

#endif  // KORVANE_IPADDRESS_H_
