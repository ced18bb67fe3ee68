// Tour: a server address takes "host:port" text, resolves the host into an
// IPv4 endpoint that the sockets interface takes as it is, and carries the
// login for that server. Every address here is numeric, so the tour looks
// up no name.
#include <arpa/inet.h>

#include <memory>
#include <ostream>

#include <Korvane/IpAddress.h>
#include <Korvane/ServerAddress.h>
#include <Korvane/runtime/Exception.h>

namespace korvane_demo {

void TourNet(std::ostream& out) {
  auto server = std::make_shared<Korvane::cServerAddress>();
  server->set_netAddress(u"10.1.2.3:2000");
  out << "net: 10.1.2.3:2000 -> name " << server->get_netNameAddress() << ", endpoint "
      << server->get_netAddress() << "\n";

  // Numeric, so nothing is looked up; ports keep their low 16 bits.
  server->set_netAddress(u"127.0.0.1:70000");
  const sockaddr_in* record = server->address()->address();
  out << "net: 127.0.0.1:70000 -> " << server->get_netAddress() << " (family " << record->sin_family
      << ", port " << ntohs(record->sin_port) << ", ready for connect)\n";

  try {
    server->set_netAddress(u"10.9.9.9:http");
  } catch (const Korvane::FormatException& error) {
    out << "net: 10.9.9.9:http -> " << error.what()
        << " Unchanged: " << server->get_netNameAddressExt() << "\n";
  }

  server->set_account(std::make_shared<Korvane::cLogin>(u"alice", u"secret"));
  out << "net: account " << server->get_account()->ToString() << " (the password is never shown)\n";

  char buffer[16];
  cIpAddress all_ones;
  all_ones.address("0xffffffff", 0);
  out << "net: 0xffffffff is numeric -> " << all_ones.toString(buffer, sizeof buffer)
      << "; into 15 bytes -> " << (all_ones.toString(buffer, 15) == nullptr ? "refused" : "written")
      << "\n";
}

}  // namespace korvane_demo
