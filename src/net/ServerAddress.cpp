#include "Korvane/ServerAddress.h"

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Korvane/Codec.h"
#include "Korvane/runtime/Exception.h"
#include "Korvane/runtime/Int32.h"
#include "net/Ipv4Parser.h"

namespace Korvane {
namespace {

// The port that `text` gives by Int32::Parse's rules; raises
// FormatException or OverflowException naming the port text. Plain digits,
// one to nine of them (no sign, no blanks, no overflow: what almost every
// port text is), are read here directly.
std::int32_t ParsePort(std::u16string_view text) {
  if (!text.empty() && text.size() <= 9) {
    std::uint32_t value = 0;
    std::size_t i = 0;
    for (std::uint32_t d; i < text.size() && (d = std::uint32_t{text[i]} - u'0') <= 9; ++i) {
      value = value * 10 + d;
    }
    if (i == text.size()) return static_cast<std::int32_t>(value);
  }
  bool overflow = false;
  if (const auto value = Int32::TryParse(text, &overflow)) return *value;
  if (overflow) {
    throw OverflowException(
        String::Concat(u"The port \"", String(text), u"\" lies outside the 32-bit range."));
  }
  throw FormatException(
      String::Concat(u"The port \"", String(text), u"\" is not a decimal integer."));
}

// The address that `host`, trimmed, resolves to, as cIpAddress::address
// finds it (255.255.255.255 when it does not resolve). Numeric text is
// parsed where it lies, up to the first U+0000 as the native form would
// end there: no narrowing, no lookup. Other short ASCII host text is
// narrowed on the stack; the rest goes through a codec of its own, whose
// native result lives until the resolution is over. Both hand the resolver
// the whole UTF-8 form.
in_addr Resolve(const String& host) {
  const std::u16string_view trimmed = String::TrimView(host.View());
  in_addr resolved{};
  std::uint32_t numeric = 0;
  // U+0000 is never part of numeric text, so only text that is refused
  // whole needs a look for one.
  if (detail::ParseIpv4(trimmed, &numeric) ||
      (trimmed.find(u'\0') != std::u16string_view::npos &&
       detail::ParseIpv4(trimmed.substr(0, trimmed.find(u'\0')), &numeric))) {
    resolved.s_addr = htonl(numeric);
    return resolved;
  }
  sockaddr_in record{};
  char narrow[256];
  bool ascii = trimmed.size() < sizeof narrow;
  for (std::size_t i = 0; ascii && i < trimmed.size(); ++i) {
    ascii = trimmed[i] < 0x80;
    narrow[i] = static_cast<char>(trimmed[i]);
  }
  if (ascii) {
    narrow[trimmed.size()] = '\0';
    static_cast<void>(cIpAddress::address(narrow, 0, &record));
    return record.sin_addr;
  }
  ASCIICodec codec;
  const char* native = codec.unicode2ascii(host.Trim());
  static_cast<void>(cIpAddress::address(native, 0, &record));
  return record.sin_addr;
}

cIpAddress& Present(const std::unique_ptr<cIpAddress>& endpoint) {
  if (!endpoint) throw NullReferenceException(u"The server address has been cleaned up.");
  return *endpoint;
}

}  // namespace

cServerAddress::cServerAddress() { _init(); }

cServerAddress::~cServerAddress() { _clean(); }

void cServerAddress::_init() {
  m_ipaddress = std::make_unique<cIpAddress>();
  m_login = std::make_shared<cLogin>();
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
  cIpAddress& endpoint = Present(m_ipaddress);
  const std::u16string_view text = addrExt.View();
  const std::size_t colon = text.find(u':');
  // Everything is worked out first and stored at the end, so an error
  // anywhere leaves the name, the address and the port as they were. The
  // port text is checked before the host is looked up. The results are
  // stored field by field, as cIpAddress::address stores them.
  const bool has_port = colon != std::u16string_view::npos;
  const std::int32_t port = has_port ? ParsePort(text.substr(colon + 1)) : 0;
  String name = has_port ? String(text.substr(0, colon)) : addrExt;
  const in_addr resolved = Resolve(name);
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
