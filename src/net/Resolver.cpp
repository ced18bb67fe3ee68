#include "net/Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>

#include "Korvane/Codec.h"
#include "Korvane/IpAddress.h"
#include "Korvane/runtime/Exception.h"
#include "Korvane/runtime/String.h"
#include "net/Ipv4Parser.h"
#include "runtime/OutOfMemory.h"
#include "runtime/Utf8.h"

namespace Korvane {
namespace {

// The installed lookup, shared so that a resolution under way keeps the one
// it started with alive while another thread replaces it.
class LookupSlot {
 public:
  std::shared_ptr<const HostLookup> Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
  }
  std::shared_ptr<HostLookup> Exchange(std::shared_ptr<HostLookup> next) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(current_, next);
    return next;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<HostLookup> current_;  // guarded by mutex_; null: the system lookup
};

LookupSlot& Slot() {
  static LookupSlot slot;
  return slot;
}

}  // namespace

HostLookup SetHostLookup(HostLookup lookup) {
  std::shared_ptr<HostLookup> next;
  if (lookup) {
    detail::OrOutOfMemory([&] { next = std::make_shared<HostLookup>(std::move(lookup)); });
  }
  std::shared_ptr<HostLookup> previous = Slot().Exchange(std::move(next));
  if (!previous) return HostLookup();
  // A resolution under way may still hold the old lookup, so the caller
  // gets a copy.
  return detail::OrOutOfMemory([&] { return *previous; });
}

std::optional<in_addr> SystemHostLookup(const char* host) noexcept {
  if (host == nullptr) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
  addrinfo* answer = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &answer) != 0) return std::nullopt;
  std::optional<in_addr> first;
  for (const addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr &&
        entry->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in record{};
      std::memcpy(&record, entry->ai_addr, sizeof record);
      first = record.sin_addr;
      break;
    }
  }
  freeaddrinfo(answer);
  return first;
}

namespace detail {

bool ResolveText(std::u16string_view host, std::int32_t port, sockaddr_in* record) {
  std::uint32_t numeric = 0;
  if (ParseIpv4(host.substr(0, host.find(u'\0')), &numeric)) {
    record->sin_family = AF_INET;
    record->sin_port = htons(static_cast<std::uint16_t>(static_cast<std::uint32_t>(port)));
    record->sin_addr.s_addr = htonl(numeric);
    return true;
  }
  char native[256];
  const std::size_t length = EncodeUtf8Bounded(host, native, sizeof native - 1);
  if (length != kDoesNotFit) {
    native[length] = '\0';  // read as native text, it ends at its first zero byte anyway
    return cIpAddress::address(native, port, record);
  }
  ASCIICodec codec;
  return cIpAddress::address(codec.unicode2ascii(String(host)), port, record);
}

std::optional<in_addr> LookupHost(const char* host) {
  const std::shared_ptr<const HostLookup> installed = Slot().Get();
  if (installed) return (*installed)(host);
  return SystemHostLookup(host);
}

}  // namespace detail
}  // namespace Korvane
