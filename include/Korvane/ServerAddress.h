// cLogin and cServerAddress: the credentials for a server and the server's
// address, set from text of the form host, colon, port.
//
//   auto server = std::make_shared<Korvane::cServerAddress>();
//   server->set_netAddress(u"10.1.2.3:2000");
//   server->get_netNameAddressExt();   // "10.1.2.3:2000"
//   connect(fd, reinterpret_cast<const sockaddr*>(server->address()->address()),
//           sizeof(sockaddr_in));
//
// Threads: neither class guards its state; one object must not be used by
// two threads while one of them changes it. Assigning address text blocks
// its thread while a host name is looked up: with the system lookup, for as
// long as the name servers take (many seconds when one is unreachable).
//
// A client that must not block (a connect path, a UI thread) installs a
// DeadlineHostLookup (DeadlineHostLookup.h) once, before its first address:
// names are then answered within a deadline (2 s unless set), unresolved
// past it, and kept for a while, so that reconnecting asks again only when
// the kept answer has expired:
//
//   auto lookup = std::make_shared<Korvane::DeadlineHostLookup>();
//   Korvane::SetHostLookup([lookup](const char* host) { return (*lookup)(host); });
//   server->set_netAddress(u"db.example.net:5432");  // waits 2 s at most
#ifndef KORVANE_SERVERADDRESS_H_
#define KORVANE_SERVERADDRESS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "Korvane/Export.h"
#include "Korvane/IpAddress.h"
#include "Korvane/runtime/Object.h"
#include "Korvane/runtime/String.h"

namespace Korvane {

// A user name and a password, both stored as passed (either may be absent).
// Open to derivation. The password appears in no text form of the library:
// ToString shows the user name only, and no error or trace line holds it.
class KORVANE_API cLogin : public Object {
 public:
  // Empty name and password.
  cLogin();
  // `_name` and an empty password.
  explicit cLogin(String _name);
  // `_name` and `_pswd`, as passed.
  cLogin(String _name, String _pswd);
  // A new login with the name and then the password of `lg`. (A reference
  // cannot be absent; an absent shared login raises where it is used, as in
  // cServerAddress::set_account.)
  cLogin(const cLogin& lg);
  cLogin& operator=(const cLogin&) = delete;
  ~cLogin() override;

  [[nodiscard]] String get_name() const { return m_user; }
  void set_name(String nm) { m_user = std::move(nm); }
  [[nodiscard]] String get_password() const { return m_password; }
  void set_password(String nm) { m_password = std::move(nm); }

  // "Korvane::cLogin(<name>)"; never the password.
  [[nodiscard]] String ToString() const override;

 protected:
  // Sets name and password to empty text.
  void _init();

  String m_user;
  String m_password;
};

// What a client keeps for one server: the host name as it was given, the
// resolved IPv4 endpoint with its port, and the login.
//
// The server address owns its endpoint for its whole life; the pointers the
// address() forms return stay valid until it is destroyed and must not be
// freed. It holds its login by shared reference, creates it once and never
// replaces it: set_account copies credentials into it, and a login obtained
// through get_account() stays usable after the server address is gone.
// Open to derivation.
class KORVANE_API cServerAddress : public Object {
 public:
  // Endpoint 0.0.0.0 port 0, an empty login, no name. Raises
  // OutOfMemoryException when its parts cannot be had (as every operation
  // here does for a failed allocation of its own, changing nothing).
  cServerAddress();
  ~cServerAddress() override;
  cServerAddress(const cServerAddress&) = delete;
  cServerAddress& operator=(const cServerAddress&) = delete;

  // The held login itself: changes made through it change this server
  // address.
  [[nodiscard]] std::shared_ptr<cLogin> get_account() const { return m_login; }
  // Copies the name and then the password of `lg` into the held login.
  // Raises NullReferenceException for an absent `lg`; nothing changes.
  void set_account(const std::shared_ptr<cLogin>& lg);

  // The host part of the last address text, untrimmed; absent before the
  // first assignment.
  [[nodiscard]] String get_netNameAddress() const { return _name; }
  // The name (absent as empty), ":" and the port, as "10.1.2.3:2000".
  [[nodiscard]] String get_netNameAddressExt() const;
  // The endpoint text, toStringExt().
  [[nodiscard]] String get_netAddress() const { return toStringExt(); }
  // The three setters run address(str) and drop its result; each also
  // takes a literal, as address does.
  void set_netNameAddress(const String& str) { static_cast<void>(address(str)); }
  void set_netNameAddress(const char16_t* str) { static_cast<void>(address(str)); }
  void set_netNameAddressExt(const String& str) { static_cast<void>(address(str)); }
  void set_netNameAddressExt(const char16_t* str) { static_cast<void>(address(str)); }
  void set_netAddress(const String& str) { static_cast<void>(address(str)); }
  void set_netAddress(const char16_t* str) { static_cast<void>(address(str)); }

  // The endpoint as "10.1.2.3", and with its port as "10.1.2.3:2000".
  [[nodiscard]] String toString() const;
  [[nodiscard]] String toStringExt() const;

  // Assigns `addrExt`, "host" or "host:port", all or nothing:
  //  - the host is the text before the first ":" (the whole text without
  //    one); it is kept untrimmed as the name and resolved trimmed, its
  //    UTF-8 form going to the lookup (cIpAddress::address);
  //  - the port is the text after that ":" to the end, by Int32::Parse's
  //    rules ("+25" and " 25 " give 25), cut to its low 16 bits (70000 gives
  //    4464, -1 gives 65535); without a ":" the port stays.
  // A host that does not resolve raises nothing and gives 255.255.255.255.
  // Raises, changing nothing (name, address and port all stay):
  //  - NullReferenceException for an absent `addrExt`;
  //  - ArgumentException for a host holding U+0000 (its native form would
  //    end there, so the name looked up and the name kept would differ);
  //  - FormatException for port text that is empty or not a decimal
  //    integer ("0x10", "a:b:c", "host:"), OverflowException for one outside
  //    the signed 32-bit range; these three before any lookup, each message
  //    quoting at most the first 64 units of the offending text, control
  //    characters escaped ("\n", "\x1b"), with "..." after the quote when
  //    there was more;
  //  - what an installed lookup raises, and OutOfMemoryException.
  // Returns the owned endpoint. Numeric host text makes no lookup. The only
  // text made and kept is the name (none when `addrExt` is all host: the
  // name is then `addrExt` itself).
  cIpAddress* address(const String& addrExt);
  // The same for zero-terminated text such as a literal (a null pointer is
  // absent), read in place: u"10.1.2.3:2000" makes only the name's text.
  cIpAddress* address(const char16_t* addrExt);
  // Copies the 16 bytes of `addr` into the owned endpoint; the name stays.
  cIpAddress* address(const cIpAddress& addr);
  // The owned endpoint.
  [[nodiscard]] cIpAddress* address();
  [[nodiscard]] const cIpAddress* address() const;

 protected:
  // Creates the endpoint (0.0.0.0, port 0) and the login (cLogin()); the
  // name stays absent. Run by the constructor, or after _clean. Raises
  // OutOfMemoryException when either cannot be had, storing neither.
  void _init();
  // Destroys the endpoint and lets go of the login, leaving both absent; a
  // second run does nothing. After it only _init or destruction should
  // follow: get_account() returns absent, get_netNameAddress() the name,
  // and every other operation raises NullReferenceException.
  void _clean() noexcept;

  std::unique_ptr<cIpAddress> m_ipaddress;
  std::shared_ptr<cLogin> m_login;
  String _name;

 private:
  // A host part found to be numeric IPv4 text: where it ends (the ":" or
  // the end of the text) and its address in host byte order.
  struct NumericHost {
    std::size_t end = 0;
    std::uint32_t address = 0;
  };
  // address(text): `numeric` is the host part when it is numeric, `whole`
  // the String that `text` views, if any.
  cIpAddress* Assign(std::u16string_view text, const NumericHost* numeric, const String* whole);
};

}  // namespace Korvane

#endif  // KORVANE_SERVERADDRESS_H_
