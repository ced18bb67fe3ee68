// Whether the system lookup answers `localhost` from /etc/hosts alone, read
// here without asking the resolver: /etc/hosts maps it to an IPv4 address,
// and /etc/nsswitch.conf consults the file before any name server (with no
// nsswitch.conf, glibc asks DNS first). A test of the system lookup skips,
// giving the reason, when it would not, so that the suite sends no query
// off the machine.
#ifndef KORVANE_TESTS_SUPPORT_ETCHOSTS_H_
#define KORVANE_TESTS_SUPPORT_ETCHOSTS_H_

#include <arpa/inet.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace Korvane::testing {

// The words of `line` before any '#'.
inline std::istringstream WordsOf(const std::string& line) {
  return std::istringstream(line.substr(0, line.find('#')));
}

// Why localhost would not resolve from /etc/hosts alone; nothing when it
// would.
inline std::optional<std::string> WhyLocalhostIsNotInEtcHosts() {
  std::ifstream nsswitch("/etc/nsswitch.conf");
  if (!nsswitch) return "there is no /etc/nsswitch.conf, so the system lookup asks DNS first";
  bool files_first = false;
  for (std::string line; std::getline(nsswitch, line);) {
    std::istringstream words = WordsOf(line);
    std::string word;
    if (!(words >> word) || word != "hosts:") continue;
    while (words >> word && word != "dns") {
      if (word == "files") files_first = true;
    }
  }
  if (!files_first) return "/etc/nsswitch.conf does not consult /etc/hosts before DNS";
  std::ifstream hosts("/etc/hosts");
  if (!hosts) return "there is no /etc/hosts";
  for (std::string line; std::getline(hosts, line);) {
    std::istringstream words = WordsOf(line);
    std::string address;
    in_addr parsed{};
    if (!(words >> address) || inet_pton(AF_INET, address.c_str(), &parsed) != 1) continue;
    for (std::string name; words >> name;) {
      if (name == "localhost") return std::nullopt;
    }
  }
  return "/etc/hosts maps localhost to no IPv4 address";
}

}  // namespace Korvane::testing

#endif  // KORVANE_TESTS_SUPPORT_ETCHOSTS_H_
