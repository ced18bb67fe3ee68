#include "Korvane/IpAddress.h"

#include <arpa/inet.h>

#include <cstring>
#include <string_view>

#include "Korvane/runtime/Exception.h"
#include "net/Ipv4Parser.h"
#include "net/Resolver.h"

namespace {

// The port as the record stores it: the low 16 bits, network byte order.
in_port_t NetworkPort(std::int32_t prt) noexcept {
  return htons(static_cast<std::uint16_t>(static_cast<std::uint32_t>(prt)));
}

// Copies `text` (of `length` characters, not terminated) and a terminating
// zero into `buffer` when they fit in `capacity` bytes.
char* Deliver(const char* text, int length, char* buffer, std::int32_t capacity) noexcept {
  if (buffer == nullptr || capacity <= length) return nullptr;
  std::memcpy(buffer, text, static_cast<std::size_t>(length));
  buffer[length] = '\0';
  return buffer;
}

// Room for "255.255.255.255" and no terminating zero.
constexpr std::size_t kAddressText = 15;

// Writes `value` (below 100000) in decimal at `out`, as "%u" does, and
// returns the end of what it wrote.
char* FormatDecimal(std::uint32_t value, char* out) noexcept {
  char digits[5];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n != 0) *out++ = digits[--n];
  return out;
}

// Writes the address bytes in storage order as "%u.%u.%u.%u" (at most 15
// characters) and returns the end of what it wrote.
char* FormatAddress(const in_addr& address, char* out) noexcept {
  const auto* b = reinterpret_cast<const unsigned char*>(&address);
  for (int i = 0; i < 4; ++i) {
    if (i != 0) *out++ = '.';
    out = FormatDecimal(b[i], out);
  }
  return out;
}

}  // namespace

cIpAddress::cIpAddress() noexcept : m_sockaddr{} {
  address(nullptr, 0, &m_sockaddr);  // cannot raise: the record is present, no lookup
}

void cIpAddress::port(std::int32_t prt) noexcept { m_sockaddr.sin_port = NetworkPort(prt); }

std::int32_t cIpAddress::port() const noexcept { return ntohs(m_sockaddr.sin_port); }

void cIpAddress::address(const char* addrs) { address(addrs, port()); }

void cIpAddress::address(const char* addrs, std::int32_t prt) {
  static_cast<void>(address(addrs, prt, &m_sockaddr));
}

void cIpAddress::address(const sockaddr_in* addrs) {
  if (addrs == nullptr) throw Korvane::ArgumentNullException(u"addrs");
  // `addrs` may be this endpoint's own record (ip.address(ip.address())),
  // which memcpy must not be given.
  std::memmove(&m_sockaddr, addrs, sizeof m_sockaddr);
}

char* cIpAddress::toString(char* buffer, std::int32_t capacity) const noexcept {
  char text[kAddressText];
  const int length = static_cast<int>(FormatAddress(m_sockaddr.sin_addr, text) - text);
  return Deliver(text, length, buffer, capacity);
}

char* cIpAddress::toStringExt(char* buffer, std::int32_t capacity) const noexcept {
  char text[kAddressText + 6];
  char* end = FormatAddress(m_sockaddr.sin_addr, text);
  *end++ = ':';
  end = FormatDecimal(static_cast<std::uint32_t>(port()), end);
  return Deliver(text, static_cast<int>(end - text), buffer, capacity);
}

bool cIpAddress::address(const char* host, std::int32_t port, sockaddr_in* record) {
  if (record == nullptr) throw Korvane::ArgumentNullException(u"record");
  // Work on copies and store at the end, so that a lookup that raises
  // leaves the record as it was.
  in_addr resolved{};
  bool found = true;
  if (host == nullptr) {
    resolved.s_addr = htonl(INADDR_ANY);
  } else if (const auto numeric = Korvane::detail::ParseIpv4(std::string_view(host))) {
    resolved.s_addr = htonl(*numeric);
  } else {
    resolved.s_addr = htonl(INADDR_NONE);
    found = false;
    if (*host != '\0') {
      if (const auto answer = Korvane::detail::LookupHost(host)) {
        resolved = *answer;
        found = resolved.s_addr != htonl(INADDR_NONE);
      }
    }
  }
  record->sin_family = AF_INET;
  record->sin_port = NetworkPort(port);
  record->sin_addr = resolved;
  return found;
}
