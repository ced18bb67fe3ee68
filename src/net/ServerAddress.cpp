#include "Korvane/ServerAddress.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Korvane/Codec.h"
#include "Korvane/runtime/Exception.h"
#include "Korvane/runtime/Int32.h"

namespace Korvane {
namespace {

// The port that `text` gives by Int32::Parse's rules; raises
// FormatException or OverflowException naming the port text.
std::int32_t ParsePort(std::u16string_view text) {
  bool overflow = false;
  if (const auto value = Int32::TryParse(text, &overflow)) return *value;
  if (overflow) {
    throw OverflowException(
        String::Concat(u"The port \"", String(text), u"\" lies outside the 32-bit range."));
  }
  throw FormatException(
      String::Concat(u"The port \"", String(text), u"\" is not a decimal integer."));
}

std::u16string_view TrimView(std::u16string_view text) noexcept {
  while (!text.empty() && String::IsWhiteSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && String::IsWhiteSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Resolves the trimmed `host` into `endpoint` with the endpoint's port. Short
// ASCII host text (numeric text above all) is narrowed on the stack; other
// text goes through a codec of its own, whose native result lives until the
// resolution is over. Both hand the resolver the whole UTF-8 form.
void Resolve(const String& host, cIpAddress& endpoint) {
  const std::u16string_view trimmed = TrimView(host.View());
  char narrow[256];
  bool ascii = trimmed.size() < sizeof narrow;
  for (std::size_t i = 0; ascii && i < trimmed.size(); ++i) {
    ascii = trimmed[i] < 0x80;
    narrow[i] = static_cast<char>(trimmed[i]);
  }
  if (ascii) {
    narrow[trimmed.size()] = '\0';
    static_cast<void>(cIpAddress::address(narrow, endpoint.port(), endpoint.address()));
    return;
  }
  ASCIICodec codec;
  const char* native = codec.unicode2ascii(host.Trim());
  static_cast<void>(cIpAddress::address(native, endpoint.port(), endpoint.address()));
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
  const std::int32_t colon = addrExt.IndexOf(u':');
  // Everything is worked out on a copy and stored at the end, so an error
  // anywhere leaves the name, the address and the port as they were. The
  // port text is checked before the host is looked up.
  cIpAddress next = endpoint;
  if (colon >= 0) {
    next.port(ParsePort(addrExt.View().substr(static_cast<std::size_t>(colon) + 1)));
  }
  String name = colon < 0 ? addrExt : addrExt.Substring(0, colon);
  Resolve(name, next);
  endpoint = next;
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
