// The sweep through the server address: construction, assignment with
// numeric, looked-up, long non-ASCII and bad-port text, and the login.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "Korvane/IpAddress.h"
#include "Korvane/ServerAddress.h"
#include "Sweep.h"

namespace Korvane {
namespace {

using testing::Sweep;
using testing::SweepCase;

// A lookup that allocates nothing: host.test and every long name resolve.
class FakeLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = SetHostLookup([](const char* host) -> std::optional<in_addr> {
      // A name fails only if it is neither host.test nor at least 100 bytes long: "unknown.test"
      // has 12, so it takes the path of a failed lookup.
      if (std::strcmp(host, "host.test") != 0 && std::strlen(host) < 100) return std::nullopt;
      in_addr address{};
      // s_addr is kept in network byte order, so this reads as 10.9.8.7.
      address.s_addr = htonl(0x0A090807u);
      return address;
    });
  }
  void TearDown() override { SetHostLookup(std::move(previous_)); }

 private:
  HostLookup previous_;
};

// An absent name is spelled out so that it can't be mistaken for an empty one.
std::string State(cServerAddress& s) {
  const String name = s.get_netNameAddress();
  return (name.IsNull() ? std::string("(absent)") : name.ToUtf8()) + " " +
         s.toStringExt().ToUtf8() + " " + s.get_account()->get_name().ToUtf8() + "/" +
         s.get_account()->get_password().ToUtf8();
}

// The starting address differs from every text assigned below, so a kept old state can be told
// from a completed change.
std::unique_ptr<cServerAddress> Make() {
  auto s = std::make_unique<cServerAddress>();
  s->set_netAddress(u"10.0.0.1:21");
  return s;
}

using ServerAddressSweep = FakeLookup;

// If construction throws, the optional stays empty and the state still reads "none", as before the
// operation.
TEST_F(ServerAddressSweep, Construction) {
  struct Holder {
    std::optional<cServerAddress> server;
  };
  Sweep(SweepCase<Holder>{[] { return std::make_unique<Holder>(); },
                          [](Holder& h) { h.server.emplace(); },
                          [](Holder& h) { return h.server ? State(*h.server) : "none"; }});
}

TEST_F(ServerAddressSweep, Assignment) {
  std::u16string long_host(150, u'\u00E9');
  long_host += u":7";
  const String texts[] = {
      u"10.1.2.3:2000",         u"host.test:80",     u"unknown.test",
      String(long_host),        u"  host.test :+25", u"host.test:abc",  // FormatException
      u"host.test:99999999999",                                         // OverflowException
  };
  // For the texts that raise an error, the unrestricted reference run raises it as well, so the
  // sweep accepts either that error or OutOfMemoryException.
  for (const String& text : texts) {
    SCOPED_TRACE(text.ToUtf8());
    // The text is captured before the refusals start, so only allocations made by the assignment
    // are swept.
    Sweep(SweepCase<cServerAddress>{Make, [text](cServerAddress& s) { s.set_netAddress(text); },
                                    State,
                                    [](cServerAddress& s) {
                                      // Whatever the refused run left behind, a later plain
                                      // assignment must work in full.
                                      s.set_netAddress(u"10.0.0.2:22");
                                      EXPECT_EQ(s.get_netAddress(), String(u"10.0.0.2:22"));
                                    }});
  }
}

// The login is made once, outside the operation, so its own allocations are not refused; a
// completed change shows as "alice/secret" in the state.
TEST_F(ServerAddressSweep, Account) {
  const auto login = std::make_shared<cLogin>(u"alice", u"secret");
  Sweep(
      SweepCase<cServerAddress>{Make, [login](cServerAddress& s) { s.set_account(login); }, State});
}

}  // namespace
}  // namespace Korvane
