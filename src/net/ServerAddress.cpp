#include "Korvane/ServerAddress.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "Korvane/runtime/Exception.h"
#include "Korvane/runtime/Int32.h"
#include "net/Ipv4Parser.h"
#include "net/Resolver.h"
#include "runtime/ErrorText.h"
#include "runtime/OutOfMemory.h"

namespace Korvane {
namespace {

// The port that `text` gives by Int32::Parse's rules; raises
// FormatException or OverflowException quoting the port text.
std::int32_t ParsePort(std::u16string_view text) {
  bool overflow = false;
  if (const auto value = Int32::TryParse(text, &overflow)) return *value;
  if (overflow) {
    throw OverflowException(
        String::Concat(u"The port ", detail::QuoteInput(text), u" lies outside the 32-bit range."));
  }
  throw FormatException(
      String::Concat(u"The port ", detail::QuoteInput(text), u" is not a decimal integer."));
}

// Raises ArgumentException for a host part holding U+0000: its native form
// would end there, so the name looked up and the name kept would differ.
void CheckHost(std::u16string_view host) {
  if (host.find(u'\0') != std::u16string_view::npos) {
    throw ArgumentException(
        String::Concat(u"The host ", detail::QuoteInput(host), u" holds a U+0000 unit."));
  }
}

// The port that `text` gives: plain decimal digits (the common case, at
// most nine: no overflow) are read here, anything else by ParsePort.
std::int32_t PortOf(std::u16string_view text) {
  if (text.empty() || text.size() > 9) return ParsePort(text);
  std::int32_t value = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return ParsePort(text);
    value = value * 10 + (c - u'0');
  }
  return value;
}

// The address that `host`, trimmed, resolves to, as cIpAddress::address
// resolves it (255.255.255.255 when it does not resolve).
in_addr Resolve(std::u16string_view host) {
  sockaddr_in record{};
  static_cast<void>(detail::ResolveText(String::TrimView(host), 0, &record));
  return record.sin_addr;
}

// A new text holding `host`, for the name: String::Build, so that the few
// units of a host part are copied here, not through a call.
String NameOf(std::u16string_view host) {
  if (host.size() > static_cast<std::size_t>(String::kMaxLength)) return String(host);  // raises
  return String::Build(static_cast<std::int32_t>(host.size()), [host](char16_t* out) {
    for (const char16_t c : host) *out++ = c;
  });
}

cIpAddress& Present(const std::unique_ptr<cIpAddress>& endpoint) {
  if (!endpoint) throw NullReferenceException(u"The server address has been cleaned up.");
  return *endpoint;
}

}  // namespace

cServerAddress::cServerAddress() { _init(); }

cServerAddress::~cServerAddress() { _clean(); }

void cServerAddress::_init() {
  // Both parts are made before either is stored, so a failure leaves the
  // server address as it was.
  detail::OrOutOfMemory([&] {
    auto endpoint = std::make_unique<cIpAddress>();
    auto login = std::make_shared<cLogin>();
    m_ipaddress = std::move(endpoint);
    m_login = std::move(login);
  });
}

void cServerAddress::_clean() noexcept {
  m_ipaddress.reset();
  m_login.reset();
}

void cServerAddress::set_account(const std::shared_ptr<cLogin>& lg) {
  if (!lg) throw NullReferenceException(u"The login is absent.");
  if (!m_login) throw NullReferenceException(u"The server address has been cleaned up.");
  String name = lg->get_name();
  String password = lg->get_password();
  m_login->set_name(std::move(name));
  m_login->set_password(std::move(password));
}

String cServerAddress::get_netNameAddressExt() const {
  return String::Concat(_name, u":", Int32::ToString(Present(m_ipaddress).port()));
}

String cServerAddress::toString() const {
  char buffer[512];
  return String::FromNative(Present(m_ipaddress).toString(buffer, sizeof buffer));
}

String cServerAddress::toStringExt() const {
  char buffer[512];
  return String::FromNative(Present(m_ipaddress).toStringExt(buffer, sizeof buffer));
}

cIpAddress* cServerAddress::address(const String& addrExt) {
  if (addrExt.IsNull()) throw NullReferenceException(u"The server address text is absent.");
  const std::u16string_view text = addrExt.View();
  NumericHost numeric;
  numeric.end = detail::ParseIpv4Host(text, &numeric.address);
  return Assign(text, numeric.end != std::u16string_view::npos ? &numeric : nullptr, &addrExt);
}

cIpAddress* cServerAddress::address(const char16_t* addrExt) {
  if (addrExt == nullptr) throw NullReferenceException(u"The server address text is absent.");
  // A numeric host is read in the same pass that finds its end, so only the
  // port's units are counted again.
  NumericHost numeric;
  if (const char16_t* stop = detail::ParseIpv4Host(addrExt, &numeric.address)) {
    numeric.end = static_cast<std::size_t>(stop - addrExt);
    const std::size_t length = *stop == u'\0'
                                   ? numeric.end
                                   : numeric.end + 1 + std::char_traits<char16_t>::length(stop + 1);
    return Assign(std::u16string_view(addrExt, length), &numeric, nullptr);
  }
  return Assign(addrExt, nullptr, nullptr);
}

// Inline, so that the String form, like the literal form, runs its numeric
// path with no call of its own (NumericServerAddress/Korvane/string).
inline cIpAddress* cServerAddress::Assign(std::u16string_view text, const NumericHost* numeric,
                                          const String* whole) {
  cIpAddress& endpoint = Present(m_ipaddress);
  // Everything is worked out first and stored at the end, so an error
  // anywhere leaves the name, the address and the port as they were. The
  // host and port texts are checked before the host is looked up. The
  // results are stored field by field, as cIpAddress::address stores them.
  // The name is the one text made here, or `whole` itself when it is all
  // host. A numeric host holds no U+0000 and no white space.
  const std::size_t colon = numeric != nullptr ? numeric->end : text.find(u':');
  const bool has_port = colon < text.size();
  const std::u16string_view host = text.substr(0, colon);
  if (numeric == nullptr) CheckHost(host);
  const std::int32_t port = has_port ? PortOf(text.substr(colon + 1)) : 0;
  String name = has_port || whole == nullptr ? NameOf(host) : *whole;
  in_addr resolved{};
  if (numeric != nullptr) {
    resolved.s_addr = htonl(numeric->address);
  } else {
    resolved = Resolve(host);
  }
  sockaddr_in* record = endpoint.address();
  record->sin_family = AF_INET;
  if (has_port) endpoint.port(port);
  record->sin_addr = resolved;
  _name = std::move(name);
  return &endpoint;
}

cIpAddress* cServerAddress::address(const cIpAddress& addr) {
  cIpAddress& endpoint = Present(m_ipaddress);
  endpoint.address(addr.address());
  return &endpoint;
}

cIpAddress* cServerAddress::address() { return &Present(m_ipaddress); }

const cIpAddress* cServerAddress::address() const { return &Present(m_ipaddress); }

}  // namespace Korvane
