#include "Korvane/IpAddress.h"

#include <arpa/inet.h>

#include <cstdio>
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

// Copies `text` (of `length` characters) and its terminating zero into
// `buffer` when it fits in `capacity` bytes.
char* Deliver(const char* text, int length, char* buffer, std::int32_t capacity) noexcept {
  if (buffer == nullptr || length < 0 || capacity <= length) return nullptr;
  std::memcpy(buffer, text, static_cast<std::size_t>(length) + 1);
  return buffer;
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
  std::memcpy(&m_sockaddr, addrs, sizeof m_sockaddr);
}

char* cIpAddress::toString(char* buffer, std::int32_t capacity) const noexcept {
  char text[32];
  const auto* b = reinterpret_cast<const unsigned char*>(&m_sockaddr.sin_addr);
  const int length = std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned{b[0]}, unsigned{b[1]},
                                   unsigned{b[2]}, unsigned{b[3]});
  return Deliver(text, length, buffer, capacity);
}

char* cIpAddress::toStringExt(char* buffer, std::int32_t capacity) const noexcept {
  char text[512];
  const auto* b = reinterpret_cast<const unsigned char*>(&m_sockaddr.sin_addr);
  const int length =
      std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", unsigned{b[0]}, unsigned{b[1]},
                    unsigned{b[2]}, unsigned{b[3]}, static_cast<unsigned>(port()));
  return Deliver(text, length, buffer, capacity);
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
