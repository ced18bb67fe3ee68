/*
 * Fills a login's name and password through their setters, or with empty texts from _init.
 */
#include <utility>

#include "Korvane/ServerAddress.h"

namespace Korvane {

cLogin::cLogin() { _init(); }

cLogin::cLogin(String _name) {
  _init();
  set_name(std::move(_name));
}

cLogin::cLogin(String _name, String _pswd) {
  set_name(std::move(_name));
  set_password(std::move(_pswd));
}

cLogin::cLogin(const cLogin& lg) : Object(lg) {
  set_name(lg.get_name());
  set_password(lg.get_password());
}

cLogin::~cLogin() = default;

// Leaves m_password out, so a printed or logged login does not show it.
String cLogin::ToString() const { return String::Concat(u"Korvane::cLogin(", m_user, u")"); }

void cLogin::_init() {
  m_user = String(u"");
  m_password = String(u"");
}

}  // namespace Korvane
