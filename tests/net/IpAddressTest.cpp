/*
 * Checks an IPv4 endpoint that is laid out as a sockaddr_in: how it resolves hosts, stores ports,
 * copies records and writes itself as text. Most tests set an endpoint through an address()
 * overload and compare the text that toStringExt gives, so a formatting bug can surface in
 * resolution tests too. Cases that ask for a name first install a FakeHostLookup, which answers
 * from its table and restores the earlier lookup when it goes out of scope. Expected results sit
 * in tables of rows where one behaviour has many inputs.
 */
#include "Korvane/IpAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "FakeHostLookup.h"
#include "Korvane/runtime/Exception.h"

namespace {

using Korvane::testing::FakeHostLookup;

std::string Text(const cIpAddress& ip) {
  char buffer[64];
  return ip.toStringExt(buffer, sizeof buffer);
}

TEST(IpAddress, IsTheSockaddrInItHolds) {
  cIpAddress ip;
  ip.address("10.1.2.3", 2000);
  // The cast holds only while the record is the first thing in the object, with no virtual table
  // or other field ahead of it; the next check compares the two pointers to prove it.
  const auto* record = reinterpret_cast<const sockaddr_in*>(&ip);
  EXPECT_EQ(record, ip.address());
  EXPECT_EQ(record->sin_family, AF_INET);
  EXPECT_EQ(record->sin_port, htons(2000));
  EXPECT_EQ(record->sin_addr.s_addr, inet_addr("10.1.2.3"));
  const unsigned char zeros[8] = {};
  EXPECT_EQ(std::memcmp(record->sin_zero, zeros, sizeof zeros), 0);
}

TEST(IpAddress, NewEndpointIsAnyAddressPortZero) {
  const cIpAddress ip;
  char buffer[32];
  EXPECT_STREQ(ip.toString(buffer, sizeof buffer), "0.0.0.0");
  EXPECT_STREQ(ip.toStringExt(buffer, sizeof buffer), "0.0.0.0:0");
  EXPECT_EQ(ip.address()->sin_family, AF_INET);
}

TEST(IpAddress, PortKeepsTheLow16Bits) {
  struct Row {
    std::int32_t given;
    std::int32_t stored;
  };
  // Out-of-range ports wrap instead of being refused: 70000 - 65536 = 4464, -1 has its low 16 bits
  // all set and gives 65535, and INT32_MIN has them all clear and gives 0.
  constexpr Row kRows[] = {{0, 0},        {2000, 2000}, {65535, 65535}, {65536, 0},
                           {70000, 4464}, {-1, 65535},  {INT32_MIN, 0}, {INT32_MAX, 65535}};
  for (const Row& row : kRows) {
    cIpAddress ip;
    ip.port(row.given);
    EXPECT_EQ(ip.port(), row.stored) << row.given;
    EXPECT_EQ(ip.address()->sin_port, htons(static_cast<std::uint16_t>(row.stored)));
  }
}

struct Resolution {
  const char* host;  // nullptr: absent
  bool result;
  const char* endpoint;
  std::vector<std::string> asked;  // what the lookup was asked
};

// The fake knows known.test (192.0.2.7) and all-ones.test (255.255.255.255).
const Resolution kResolutions[] = {
    {"10.1.2.3", true, "10.1.2.3:2000", {}},
    {"10.1", true, "10.0.0.1:2000", {}},
    {"255.255.255.255", true, "255.255.255.255:2000", {}},  // numeric, not the failure value
    {"0xffffffff", true, "255.255.255.255:2000", {}},
    {"4294967295", true, "255.255.255.255:2000", {}},
    {nullptr, true, "0.0.0.0:2000", {}},
    {"", false, "255.255.255.255:2000", {}},  // the empty name is never looked up
    {"known.test", true, "192.0.2.7:2000", {"known.test"}},
    {"nowhere.test", false, "255.255.255.255:2000", {"nowhere.test"}},
    {"all-ones.test", false, "255.255.255.255:2000", {"all-ones.test"}},
    {"1.2.3.4 x", false, "255.255.255.255:2000", {"1.2.3.4 x"}},  // not wholly numeric
    {" 10.1.2.3", false, "255.255.255.255:2000", {" 10.1.2.3"}},  // the endpoint trims nothing
};

TEST(IpAddress, StaticAddressResolvesNumbersItselfAndNamesThroughTheLookup) {
  for (const Resolution& row : kResolutions) {
    // A fresh fake for each row keeps Asked() down to the names that row caused to be looked up.
    FakeHostLookup lookup;
    lookup.Add("known.test", "192.0.2.7");
    lookup.Add("all-ones.test", "255.255.255.255");
    sockaddr_in record{};  // then filled with a sentinel
    // The non-zero fill shows which bytes the call writes: sin_family must become AF_INET, while
    // sin_zero must still hold 0xAB at the end.
    std::memset(&record, 0xAB, sizeof record);
    const char* label = row.host ? row.host : "(absent)";
    EXPECT_EQ(cIpAddress::address(row.host, 2000, &record), row.result) << label;
    EXPECT_EQ(record.sin_family, AF_INET) << label;
    cIpAddress ip;
    ip.address(&record);
    EXPECT_EQ(Text(ip), row.endpoint) << label;
    EXPECT_EQ(lookup.Asked(), row.asked) << label;
    for (unsigned char byte : record.sin_zero) EXPECT_EQ(byte, 0xAB) << label;
  }
}

TEST(IpAddress, StaticAddressRefusesAnAbsentRecord) {
  EXPECT_THROW(static_cast<void>(cIpAddress::address("10.1.2.3", 1, nullptr)),
               Korvane::ArgumentNullException);
}

TEST(IpAddress, InstanceFormsKeepOrSetThePort) {
  // nowhere.test has no entry here, so the fake answers nullopt and the endpoint takes the failure
  // address. The steps below share one endpoint, and their order matters: the calls without a port
  // expect the 2000 set by the first.
  FakeHostLookup lookup;
  cIpAddress ip;
  ip.address("10.1.2.3", 2000);
  EXPECT_EQ(Text(ip), "10.1.2.3:2000");
  ip.address("10.9.9.9");
  EXPECT_EQ(Text(ip), "10.9.9.9:2000");
  ip.address(nullptr);  // a plain nullptr is the absent host
  EXPECT_EQ(Text(ip), "0.0.0.0:2000");
  ip.address("nowhere.test", 7);
  EXPECT_EQ(Text(ip), "255.255.255.255:7");
  ip.address(static_cast<const char*>(nullptr), 8);
  EXPECT_EQ(Text(ip), "0.0.0.0:8");
}

TEST(IpAddress, RecordCopyTakesAllSixteenBytes) {
  sockaddr_in source{};
  std::memset(&source, 0x5C, sizeof source);
  source.sin_family = AF_UNIX;  // copied as it is, not rewritten to AF_INET
  struct Row {
    const char* name;
    bool from_itself;  // the endpoint's own record, as in ip.address(ip.address())
  };
  for (const Row& row : {Row{"another record", false}, Row{"its own record", true}}) {
    SCOPED_TRACE(row.name);
    cIpAddress ip;
    if (row.from_itself) {
      std::memcpy(ip.address(), &source, sizeof source);
      // Source and destination are the same sixteen bytes here, and the copy must leave them as
      // they were.
      ip.address(static_cast<const sockaddr_in*>(ip.address()));
    } else {
      ip.address(&source);
    }
    EXPECT_EQ(std::memcmp(ip.address(), &source, sizeof source), 0);
  }
}

TEST(IpAddress, AbsentRecordCopyChangesNothing) {
  cIpAddress ip;
  ip.address("10.1.2.3", 2000);
  EXPECT_THROW(ip.address(static_cast<const sockaddr_in*>(nullptr)),
               Korvane::ArgumentNullException);
  EXPECT_EQ(Text(ip), "10.1.2.3:2000");
}

// The raise comes in the middle of a call that also brings port 99. Finding 2000 afterwards shows
// that neither address nor port is stored before the lookup has returned.
TEST(IpAddress, LookupThatRaisesLeavesTheEndpoint) {
  FakeHostLookup lookup;
  lookup.RaiseOn("broken.test");
  cIpAddress ip;
  ip.address("10.1.2.3", 2000);
  EXPECT_THROW(ip.address("broken.test", 99), std::runtime_error);
  EXPECT_EQ(Text(ip), "10.1.2.3:2000");
}

// One formatting call: toStringExt if with_port is set, otherwise toString, told that the buffer
// holds capacity bytes.
struct Capacity {
  const char* host;
  std::int32_t port;
  bool with_port;
  std::int32_t capacity;
  const char* expected;  // nullptr: refused
};

// Each text needs its length plus one byte for the terminating zero.
constexpr Capacity kCapacities[] = {
    {"0.0.0.0", 0, false, 7, nullptr},
    {"0.0.0.0", 0, false, 8, "0.0.0.0"},
    {"0.0.0.0", 0, false, 0, nullptr},
    {"0.0.0.0", 0, false, -1, nullptr},
    {"0.0.0.0", 0, false, INT32_MIN, nullptr},
    {"255.255.255.255", 0, false, 15, nullptr},
    {"255.255.255.255", 0, false, 16, "255.255.255.255"},
    {"255.255.255.255", 0, false, 512, "255.255.255.255"},
    {"0.0.0.0", 0, true, 9, nullptr},
    {"0.0.0.0", 0, true, 10, "0.0.0.0:0"},
    {"255.255.255.255", 65535, true, 21, nullptr},
    {"255.255.255.255", 65535, true, 22, "255.255.255.255:65535"},
    {"255.255.255.255", 65535, true, -1, nullptr},
};

TEST(IpAddress, FormatsOnlyIntoBuffersThatHoldTheWholeText) {
  constexpr char kSentinel = '#';
  for (const Capacity& row : kCapacities) {
    cIpAddress ip;
    ip.address(row.host, row.port);
    char buffer[64];
    std::memset(buffer, kSentinel, sizeof buffer);
    // A refused call is given the real buffer, so any write would show.
    const std::int32_t capacity = row.capacity;
    char* result = row.with_port ? ip.toStringExt(buffer, capacity) : ip.toString(buffer, capacity);
    const std::string label = std::string(row.host) + " capacity " + std::to_string(capacity);
    std::size_t untouched_from = 0;
    if (row.expected == nullptr) {
      EXPECT_EQ(result, nullptr) << label;
    } else {
      ASSERT_EQ(result, buffer) << label;
      EXPECT_STREQ(buffer, row.expected) << label;
      untouched_from = std::strlen(row.expected) + 1;
    }
    for (std::size_t i = untouched_from; i < sizeof buffer; ++i) {
      ASSERT_EQ(buffer[i], kSentinel) << label << " byte " << i;
    }
  }
}

// The texts are written by hand; printf's "%u" is the reference for every
// digit count of every byte and of the port.
TEST(IpAddress, TextMatchesPrintfForAnyAddressAndPort) {
  // Values on both sides of each change in digit count, such as 9 and 10 or 99 and 100. The moduli
  // 9 and 8 used in the loop are the lengths of these two arrays and must change with them.
  static constexpr unsigned kEdges[] = {0, 1, 9, 10, 99, 100, 199, 200, 255};
  static constexpr unsigned kPorts[] = {0, 9, 10, 999, 1000, 9999, 10000, 65535};
  // A fixed seed gives the same sequence on every run, so a failing round can be repeated.
  std::mt19937 random(42);
  for (int round = 0; round < 5000; ++round) {
    unsigned char bytes[4];
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(round % 2 == 0 ? kEdges[random() % 9] : random() % 256);
    }
    const unsigned port = round % 2 == 0 ? kPorts[random() % 8] : random() % 65536;
    sockaddr_in record{};
    record.sin_family = AF_INET;
    record.sin_port = htons(static_cast<std::uint16_t>(port));
    // sin_addr is in network byte order, so bytes[0] is the first number of the text on any host.
    std::memcpy(&record.sin_addr, bytes, 4);
    cIpAddress ip;
    ip.address(&record);
    char expected[32];
    std::snprintf(expected, sizeof expected, "%u.%u.%u.%u", unsigned{bytes[0]}, unsigned{bytes[1]},
                  unsigned{bytes[2]}, unsigned{bytes[3]});
    char buffer[32];
    ASSERT_STREQ(ip.toString(buffer, sizeof buffer), expected);
    // Appends over the terminator of the address text, so the toString check has to come first.
    // Eight bytes are enough: ":65535" takes seven with its terminator.
    std::snprintf(expected + std::strlen(expected), 8, ":%u", port);
    ASSERT_STREQ(ip.toStringExt(buffer, sizeof buffer), expected);
  }
}

TEST(IpAddress, AbsentBufferGetsNothing) {
  const cIpAddress ip;
  // 64 bytes would hold either text, so the null pointer alone must cause the refusal.
  EXPECT_EQ(ip.toString(nullptr, 64), nullptr);
  EXPECT_EQ(ip.toStringExt(nullptr, 64), nullptr);
}

}  // namespace
