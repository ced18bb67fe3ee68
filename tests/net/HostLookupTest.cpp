#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "EtcHosts.h"
#include "Korvane/IpAddress.h"

namespace {

using Korvane::HostLookup;
using Korvane::SetHostLookup;

HostLookup AnswerWith(in_addr_t address) {
  return [address](const char*) { return std::optional<in_addr>(in_addr{address}); };
}

in_addr_t Resolve(const char* host) {
  sockaddr_in record{};
  static_cast<void>(cIpAddress::address(host, 0, &record));
  return record.sin_addr.s_addr;
}

// Restores whatever lookup was in place when the test began.
class HostLookupTest : public ::testing::Test {
 protected:
  ~HostLookupTest() override { SetHostLookup(std::move(saved_)); }
  HostLookup saved_ = SetHostLookup(AnswerWith(htonl(0x7F000001)));
};

TEST_F(HostLookupTest, SetReturnsTheLookupItReplaces) {
  const in_addr_t first = inet_addr("192.0.2.1");
  const in_addr_t second = inet_addr("192.0.2.2");
  SetHostLookup(AnswerWith(first));
  EXPECT_EQ(Resolve("some.test"), first);
  const HostLookup replaced = SetHostLookup(AnswerWith(second));
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced("some.test")->s_addr, first);
  EXPECT_EQ(Resolve("some.test"), second);
  // Restoring the system lookup hands back the installed one; the system
  // lookup itself comes back as an empty function.
  EXPECT_TRUE(SetHostLookup({}));
  EXPECT_FALSE(SetHostLookup(AnswerWith(first)));
}

// The one test that asks the system lookup; only for localhost, and only
// where /etc/hosts answers it, so no query leaves the machine.
TEST_F(HostLookupTest, SystemLookupFindsLocalhost) {
  if (const auto why = Korvane::testing::WhyLocalhostIsNotInEtcHosts()) {
    GTEST_SKIP() << "localhost would not resolve from /etc/hosts alone: " << *why;
  }
  const std::optional<in_addr> direct = Korvane::SystemHostLookup("localhost");
  ASSERT_TRUE(direct);
  EXPECT_EQ(ntohl(direct->s_addr) >> 24, 127u);

  SetHostLookup({});  // the default, getaddrinfo; asked for localhost only
  sockaddr_in record{};
  EXPECT_TRUE(cIpAddress::address("localhost", 80, &record));
  EXPECT_EQ(record.sin_addr.s_addr, direct->s_addr);
  EXPECT_EQ(record.sin_port, htons(80));
}

TEST_F(HostLookupTest, LookupMayChangeWhileOtherThreadsResolve) {
  const in_addr_t a = inet_addr("192.0.2.1");
  const in_addr_t b = inet_addr("192.0.2.2");
  SetHostLookup(AnswerWith(a));
  std::atomic<bool> wrong{false};
  std::vector<std::thread> resolvers;
  for (int t = 0; t < 3; ++t) {
    resolvers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const in_addr_t got = Resolve("name.test");
        if (got != a && got != b) wrong = true;
      }
    });
  }
  for (int i = 0; i < 300; ++i) SetHostLookup(AnswerWith(i % 2 ? a : b));
  for (std::thread& thread : resolvers) thread.join();
  EXPECT_FALSE(wrong);
}

}  // namespace
