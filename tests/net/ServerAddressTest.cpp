#include "Korvane/ServerAddress.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "FakeHostLookup.h"
#include "Korvane/runtime/Exception.h"
#include "Korvane/runtime/Int32.h"
#include "TraceCapture.h"

namespace {

using Korvane::cLogin;
using Korvane::cServerAddress;
using Korvane::String;
using Korvane::testing::FakeHostLookup;
using Korvane::testing::RaisedUnderFailure;

// The state a server address shows through its getters.
struct Shown {
  String name;
  String name_with_port;
  String endpoint;
  friend bool operator==(const Shown&, const Shown&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Shown& s) {
    return out << "{" << s.name << " | " << s.name_with_port << " | " << s.endpoint << "}";
  }
};

Shown ShowOf(const cServerAddress& server) {
  return {server.get_netNameAddress(), server.get_netNameAddressExt(), server.get_netAddress()};
}

class ServerAddressTest : public ::testing::Test {
 protected:
  ServerAddressTest() {
    lookup_.Add("known.test", "192.0.2.7");
    lookup_.Add("h\xC3\xA9llo.test", "192.0.2.8");
  }

  FakeHostLookup lookup_;
  std::shared_ptr<cServerAddress> server_ = std::make_shared<cServerAddress>();
};

TEST_F(ServerAddressTest, NewServerAddressIsEmpty) {
  EXPECT_EQ(ShowOf(*server_), (Shown{String(), u":0", u"0.0.0.0:0"}));
  EXPECT_EQ(server_->toString(), String(u"0.0.0.0"));
  EXPECT_EQ(server_->toStringExt(), String(u"0.0.0.0:0"));
  EXPECT_EQ(server_->get_account()->get_name(), String(u""));
  EXPECT_EQ(server_->get_account()->get_password(), String(u""));
}

struct Assignment {
  const char16_t* before;  // assigned first, when not null
  const char16_t* text;
  Shown shown;
  std::vector<std::string> asked;  // names the lookup was asked, in order
};

const Assignment kAssignments[] = {
    {nullptr, u"10.1.2.3:2000", {u"10.1.2.3", u"10.1.2.3:2000", u"10.1.2.3:2000"}, {}},
    // Without a colon the port stays.
    {u"10.1.2.3:2000", u"10.9.9.9", {u"10.9.9.9", u"10.9.9.9:2000", u"10.9.9.9:2000"}, {}},
    // The name keeps the blanks; the host is resolved trimmed.
    {nullptr, u" 10.1.2.3 :2000", {u" 10.1.2.3 ", u" 10.1.2.3 :2000", u"10.1.2.3:2000"}, {}},
    {nullptr,
     u"\t10.1.2.3\u00A0:7",
     {u"\t10.1.2.3\u00A0", u"\t10.1.2.3\u00A0:7", u"10.1.2.3:7"},
     {}},
    {nullptr, u"10.1:1", {u"10.1", u"10.1:1", u"10.0.0.1:1"}, {}},
    {nullptr, u"0x0a.010:1", {u"0x0a.010", u"0x0a.010:1", u"10.0.0.8:1"}, {}},
    // Numeric text followed by more before the colon is a name.
    {nullptr, u"10.1.2.3x:1", {u"10.1.2.3x", u"10.1.2.3x:1", u"255.255.255.255:1"}, {"10.1.2.3x"}},
    {nullptr, u"10.1.2.3.:1", {u"10.1.2.3.", u"10.1.2.3.:1", u"255.255.255.255:1"}, {"10.1.2.3."}},
    // Numeric, so no lookup, though it is inet_addr's failure value.
    {nullptr,
     u"255.255.255.255:80",
     {u"255.255.255.255", u"255.255.255.255:80", u"255.255.255.255:80"},
     {}},
    // An empty host is never looked up and resolves to nothing.
    {nullptr, u":25", {u"", u":25", u"255.255.255.255:25"}, {}},
    {nullptr, u"   :25", {u"   ", u"   :25", u"255.255.255.255:25"}, {}},
    {nullptr, u"known.test:21", {u"known.test", u"known.test:21", u"192.0.2.7:21"}, {"known.test"}},
    {nullptr, u"b:25", {u"b", u"b:25", u"255.255.255.255:25"}, {"b"}},
    {nullptr,
     u"  known.test\t:21",
     {u"  known.test\t", u"  known.test\t:21", u"192.0.2.7:21"},
     {"known.test"}},
    // A host that does not resolve raises nothing.
    {u"10.1.2.3:2000",
     u"nowhere.test:21",
     {u"nowhere.test", u"nowhere.test:21", u"255.255.255.255:21"},
     {"nowhere.test"}},
    // Not wholly numeric: a name.
    {nullptr, u"1.2.3.4 x:5", {u"1.2.3.4 x", u"1.2.3.4 x:5", u"255.255.255.255:5"}, {"1.2.3.4 x"}},
    // Text outside ASCII reaches the lookup as its whole UTF-8 form.
    {nullptr,
     u"h\u00E9llo.test:1",
     {u"h\u00E9llo.test", u"h\u00E9llo.test:1", u"192.0.2.8:1"},
     {"h\xC3\xA9llo.test"}},
    // U+0130's low byte is "0": a host outside ASCII is never numeric.
    {nullptr,
     u"1\u0130.2.3.4:1",
     {u"1\u0130.2.3.4", u"1\u0130.2.3.4:1", u"255.255.255.255:1"},
     {"1\xC4\xB0.2.3.4"}},
    {nullptr,
     u"\u00E9\u00E9\u00E9\u00E9:1",
     {u"\u00E9\u00E9\u00E9\u00E9", u"\u00E9\u00E9\u00E9\u00E9:1", u"255.255.255.255:1"},
     {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}},
};

// Each row through the String form and the literal form, which read the
// text each in their own way.
TEST_F(ServerAddressTest, AssignmentSetsNameEndpointAndPort) {
  for (const Assignment& row : kAssignments) {
    for (const bool literal : {false, true}) {
      FakeHostLookup lookup;  // fresh record of what is asked
      lookup.Add("known.test", "192.0.2.7");
      lookup.Add("h\xC3\xA9llo.test", "192.0.2.8");
      cServerAddress server;
      if (row.before != nullptr) server.set_netAddress(row.before);
      cIpAddress* endpoint = literal ? server.address(row.text) : server.address(String(row.text));
      const std::string label = String(row.text).ToUtf8() + (literal ? " (literal)" : "");
      EXPECT_EQ(endpoint, server.address()) << label;
      EXPECT_EQ(ShowOf(server), row.shown) << label;
      EXPECT_EQ(lookup.Asked(), row.asked) << label;
    }
  }
}

// A host holding U+0000 would reach the lookup cut short while the name
// kept it whole, so it raises before any lookup and changes nothing,
// numeric or not, with or without a port.
TEST_F(ServerAddressTest, HostWithAZeroUnitRaisesBeforeAnyLookup) {
  const std::u16string_view hosts[] = {
      std::u16string_view(u" 10.1\0x :7", 10),
      std::u16string_view(u"evil.test\0.good.test:8", 23),
      std::u16string_view(u"known.test\0", 11),
      std::u16string_view(u"\0:9", 3),
  };
  for (const std::u16string_view text : hosts) {
    const std::string label = String(text).ToUtf8();
    server_->set_netAddress(u"10.1.2.3:2000");
    const Shown before = ShowOf(*server_);
    EXPECT_THROW(server_->set_netAddress(String(text)), Korvane::ArgumentException) << label;
    EXPECT_EQ(ShowOf(*server_), before) << label;
    EXPECT_TRUE(lookup_.Asked().empty()) << label;
  }
  // A U+0000 after the colon is port text, and not a decimal integer.
  EXPECT_THROW(server_->set_netAddress(String(std::u16string_view(u"10.1.2.3:7\0", 11))),
               Korvane::FormatException);
}

// What an error quotes from its text is short and one line: a peer that
// controls the text cannot forge log lines in a client that logs the
// error, nor make a message as large as the text. what() holds the whole
// message, up to its closing words.
TEST_F(ServerAddressTest, ErrorsQuoteHostileTextShortAndEscaped) {
  struct Hostile {
    std::u16string text;
    std::string tail;  // how what() ends
  };
  const std::u16string forged = u"1\n2026-01-01 00:00:00 forged line\x1b[2K";
  const Hostile rows[] = {
      {u"h:" + std::u16string(1 << 20, u'7'), "\"... lies outside the 32-bit range."},
      {u"h:" + std::u16string(1 << 20, u'x'), "\"... is not a decimal integer."},
      {u"h:" + forged, "\" is not a decimal integer."},
      {u"h:" + std::u16string(u"25\0trailer", 10), "\" is not a decimal integer."},
      {std::u16string(u"evil\0", 5) + forged + u":1", "\" holds a U+0000 unit."},
  };
  for (const Hostile& row : rows) {
    const std::string label = String(row.text.substr(0, 40)).ToUtf8();
    try {
      server_->set_netAddress(String(row.text));
      ADD_FAILURE() << "no error for " << label;
    } catch (const Korvane::Exception& e) {
      const std::string what = e.what();
      EXPECT_LT(what.size(), 200u) << label;
      EXPECT_TRUE(what.ends_with(row.tail)) << what;
      EXPECT_EQ(what.find_first_of(std::string("\n\r\x1b\0", 4)), std::string::npos) << what;
      EXPECT_EQ(String::FromUtf8(what), e.Message()) << what;
    }
  }
  try {
    server_->set_netAddress(String(u"h:" + forged));
  } catch (const Korvane::FormatException& e) {
    EXPECT_STREQ(e.what(),
                 "The port \"1\\n2026-01-01 00:00:00 forged line\\x1b[2K\" is not a decimal "
                 "integer.");
  }
}

TEST_F(ServerAddressTest, LongNonAsciiHostGoesToTheLookupWhole) {
  std::u16string host(300, u'\u00E9');
  std::string utf8;
  for (int i = 0; i < 300; ++i) utf8 += "\xC3\xA9";
  server_->set_netAddress(String(host + u":9"));
  ASSERT_EQ(lookup_.Asked().size(), 1u);
  EXPECT_EQ(lookup_.Asked()[0], utf8);
  EXPECT_EQ(server_->get_netNameAddress(), String(host));
}

struct PortText {
  const char16_t* text;
  std::int32_t port;  // when no error
  enum Error { kNone, kFormat, kOverflow } error;
};

constexpr PortText kPortTexts[] = {
    {u"2000", 2000, PortText::kNone},
    {u"70000", 4464, PortText::kNone},
    {u"-1", 65535, PortText::kNone},
    {u"+25", 25, PortText::kNone},
    {u" 25 ", 25, PortText::kNone},
    {u"65536", 0, PortText::kNone},
    {u"2147483647", 65535, PortText::kNone},
    {u"999999999", 51711, PortText::kNone},  // the most digits read without a range check
    {u"0002000", 2000, PortText::kNone},
    {u"-2147483648", 0, PortText::kNone},
    {u"0x10", 0, PortText::kFormat},
    {u"", 0, PortText::kFormat},  // text ending in a colon
    {u" ", 0, PortText::kFormat},
    {u"abc", 0, PortText::kFormat},
    {u"b:c", 0, PortText::kFormat},   // a:b:c
    {u"b:25", 0, PortText::kFormat},  // the host ends at the first colon
    {u"1 2", 0, PortText::kFormat},
    {u"2147483648", 0, PortText::kOverflow},
    {u"-2147483649", 0, PortText::kOverflow},
    {u"99999999999999999999", 0, PortText::kOverflow},
};

TEST_F(ServerAddressTest, PortTextIsCheckedBeforeAnythingChanges) {
  for (const PortText& row : kPortTexts) {
    FakeHostLookup lookup;
    cServerAddress server;
    server.set_netAddress(u"10.1.2.3:2000");
    const Shown before = ShowOf(server);
    // A name the lookup would be asked for, were the port not checked first.
    const String text = String::Concat(u"nowhere.test:", row.text);
    const std::string label = text.ToUtf8();
    switch (row.error) {
      case PortText::kNone:
        server.set_netAddress(String::Concat(u"10.4.4.4:", row.text));
        EXPECT_EQ(server.address()->port(), row.port) << label;
        EXPECT_EQ(server.toStringExt(),
                  String::Concat(u"10.4.4.4:", Korvane::Int32::ToString(row.port)))
            << label;
        continue;
      case PortText::kFormat:
        EXPECT_THROW(server.set_netAddress(text), Korvane::FormatException) << label;
        break;
      case PortText::kOverflow:
        EXPECT_THROW(server.set_netAddress(text), Korvane::OverflowException) << label;
        break;
    }
    EXPECT_EQ(ShowOf(server), before) << label;
    EXPECT_TRUE(lookup.Asked().empty()) << label;
  }
}

TEST_F(ServerAddressTest, AbsentTextChangesNothing) {
  server_->set_netAddress(u"10.1.2.3:2000");
  EXPECT_THROW(server_->set_netAddress(String()), Korvane::NullReferenceException);
  EXPECT_EQ(ShowOf(*server_), (Shown{u"10.1.2.3", u"10.1.2.3:2000", u"10.1.2.3:2000"}));
}

TEST_F(ServerAddressTest, LookupThatRaisesChangesNothing) {
  lookup_.RaiseOn("broken.test");
  server_->set_netAddress(u"10.1.2.3:2000");
  EXPECT_THROW(server_->set_netAddress(u"broken.test:99"), std::runtime_error);
  EXPECT_EQ(ShowOf(*server_), (Shown{u"10.1.2.3", u"10.1.2.3:2000", u"10.1.2.3:2000"}));
}

TEST_F(ServerAddressTest, EverySetterAssignsTheSameWay) {
  using Setter = void (cServerAddress::*)(const String&);
  const Setter setters[] = {&cServerAddress::set_netNameAddress,
                            &cServerAddress::set_netNameAddressExt,
                            &cServerAddress::set_netAddress};
  for (Setter set : setters) {
    cServerAddress server;
    (server.*set)(u" known.test:70000");
    EXPECT_EQ(ShowOf(server), (Shown{u" known.test", u" known.test:4464", u"192.0.2.7:4464"}));
  }
}

TEST_F(ServerAddressTest, RecordCopyKeepsTheName) {
  server_->set_netAddress(u"known.test:21");
  cIpAddress record;
  record.address("10.9.8.7", 99);
  EXPECT_EQ(server_->address(record), server_->address());
  EXPECT_EQ(ShowOf(*server_), (Shown{u"known.test", u"known.test:99", u"10.9.8.7:99"}));
  EXPECT_EQ(server_->toString(), String(u"10.9.8.7"));
}

TEST_F(ServerAddressTest, NumericAssignmentMakesNoLookupAndFewAllocations) {
  server_->set_netAddress(u"10.1.2.3:2000");  // warm up
  const String text(u"10.1.2.4:2001");
  std::size_t allocations = 0;
  {
    const Korvane::testing::AllocationScope scope;
    server_->set_netAddress(text);
    allocations = scope.Count();
  }
  EXPECT_LE(allocations, 1u);  // the name's text
  EXPECT_TRUE(lookup_.Asked().empty());
  EXPECT_EQ(server_->toStringExt(), String(u"10.1.2.4:2001"));
}

// A literal is read in place: the name is the one text made, and each
// setter assigns as the String form does.
TEST_F(ServerAddressTest, LiteralAssignmentMakesOnlyTheName) {
  using Setter = void (cServerAddress::*)(const char16_t*);
  const Setter setters[] = {&cServerAddress::set_netNameAddress,
                            &cServerAddress::set_netNameAddressExt,
                            &cServerAddress::set_netAddress};
  for (Setter set : setters) {
    cServerAddress server;
    (server.*set)(u"10.1.2.3:2000");  // warm up
    std::size_t allocations = 0;
    {
      const Korvane::testing::AllocationScope scope;
      (server.*set)(u" 10.1.2.4 :70000");  // numeric: the fake lookup's records stay out
      allocations = scope.Count();
    }
    EXPECT_EQ(allocations, 1u);  // the name's text
    EXPECT_EQ(ShowOf(server), (Shown{u" 10.1.2.4 ", u" 10.1.2.4 :4464", u"10.1.2.4:4464"}));
  }
}

TEST_F(ServerAddressTest, LiteralFormRaisesAsTheStringForm) {
  server_->set_netAddress(u"10.1.2.3:2000");
  const Shown before = ShowOf(*server_);
  EXPECT_THROW(server_->set_netAddress(static_cast<const char16_t*>(nullptr)),
               Korvane::NullReferenceException);
  EXPECT_THROW(server_->set_netAddress(u"10.9.9.9:abc"), Korvane::FormatException);
  EXPECT_THROW(server_->set_netAddress(u"10.9.9.9:2147483648"), Korvane::OverflowException);
  EXPECT_EQ(ShowOf(*server_), before);
  EXPECT_EQ(server_->address(u"10.1.2.4")->port(), 2000);  // no colon: the port stays
  EXPECT_EQ(server_->get_netNameAddress(), String(u"10.1.2.4"));
}

// Building the parts: the endpoint (after = 0) or the login (after = 1)
// cannot be had. (The object's own block is the caller's allocation.)
TEST(ServerAddressMemoryTest, ConstructorRaisesOutOfMemory) {
  for (const std::size_t after : {std::size_t{0}, std::size_t{1}}) {
    EXPECT_EQ(RaisedUnderFailure(after, [] { cServerAddress server; }), "OutOfMemoryException")
        << after;
  }
}

// Every operation that allocates raises OutOfMemoryException for it and
// changes nothing.
TEST_F(ServerAddressTest, OperationsRaiseOutOfMemoryAndChangeNothing) {
  server_->set_netAddress(u"10.1.2.3:2000");
  const Shown before = ShowOf(*server_);
  const String numeric(u"10.1.2.4:2001");
  const String long_host(std::u16string(300, u'\u00E9') + u":9");  // through a codec
  const struct {
    const char* what;
    std::function<void()> run;
  } kOperations[] = {
      {"String text", [&] { server_->set_netAddress(numeric); }},
      {"literal", [&] { server_->set_netAddress(u"10.1.2.4:2001"); }},
      {"long host", [&] { server_->set_netAddress(long_host); }},
      {"bad port", [&] { server_->set_netAddress(u"10.1.2.4:abc"); }},
      {"name with port", [&] { static_cast<void>(server_->get_netNameAddressExt()); }},
      {"endpoint text", [&] { static_cast<void>(server_->toStringExt()); }},
  };
  for (const auto& op : kOperations) {
    EXPECT_EQ(RaisedUnderFailure(0, op.run), "OutOfMemoryException") << op.what;
    EXPECT_EQ(ShowOf(*server_), before) << op.what;
  }
}

TEST_F(ServerAddressTest, SetAccountCopiesIntoTheHeldLogin) {
  const std::shared_ptr<cLogin> held = server_->get_account();
  auto other = std::make_shared<cLogin>(u"alice", u"pw");
  server_->set_account(other);
  EXPECT_EQ(server_->get_account(), held);  // never replaced
  EXPECT_EQ(held->get_name(), String(u"alice"));
  EXPECT_EQ(held->get_password(), String(u"pw"));
  other->set_name(u"mallory");
  other->set_password(u"changed");
  EXPECT_EQ(server_->get_account()->get_name(), String(u"alice"));
  EXPECT_EQ(server_->get_account()->get_password(), String(u"pw"));
}

TEST_F(ServerAddressTest, AbsentAccountChangesNothing) {
  server_->set_account(std::make_shared<cLogin>(u"alice", u"pw"));
  EXPECT_THROW(server_->set_account(nullptr), Korvane::NullReferenceException);
  EXPECT_EQ(server_->get_account()->get_name(), String(u"alice"));
  EXPECT_EQ(server_->get_account()->get_password(), String(u"pw"));
}

TEST_F(ServerAddressTest, HeldLoginIsSharedAndOutlivesTheServerAddress) {
  std::shared_ptr<cLogin> login = server_->get_account();
  login->set_name(u"bob");
  EXPECT_EQ(server_->get_account()->get_name(), String(u"bob"));
  server_.reset();
  login->set_password(u"later");
  EXPECT_EQ(login->get_name(), String(u"bob"));
  EXPECT_EQ(login->get_password(), String(u"later"));
}

TEST_F(ServerAddressTest, PasswordAppearsInNoTextOrError) {
  const Korvane::testing::TraceCapture trace;
  server_->set_account(std::make_shared<cLogin>(u"alice", u"s3cret-Pw"));
  server_->set_netAddress(u"known.test:21");
  std::vector<std::string> texts = {server_->get_netNameAddress().ToUtf8(),
                                    server_->get_netNameAddressExt().ToUtf8(),
                                    server_->get_netAddress().ToUtf8(),
                                    server_->toString().ToUtf8(),
                                    server_->toStringExt().ToUtf8(),
                                    server_->ToString().ToUtf8(),
                                    server_->get_account()->ToString().ToUtf8()};
  for (const char16_t* bad : {u"known.test:x", u"known.test:99999999999"}) {
    try {
      server_->set_netAddress(bad);
      ADD_FAILURE() << "no error for " << String(bad);
    } catch (const Korvane::Exception& error) {
      texts.emplace_back(error.what());
    }
  }
  for (const std::string& line : trace.Lines()) texts.push_back(line);
  for (const std::string& text : texts) EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

// Reaches the protected set-up and clean-up.
class CleanableServerAddress : public cServerAddress {
 public:
  void Clean() { _clean(); }
  void Init() { _init(); }
};

TEST_F(ServerAddressTest, CleanReleasesOnceAndInitStartsAfresh) {
  auto server = std::make_shared<CleanableServerAddress>();
  server->set_netAddress(u"10.1.2.3:2000");
  const std::shared_ptr<cLogin> login = server->get_account();
  server->Clean();
  server->Clean();  // does nothing
  EXPECT_EQ(server->get_account(), nullptr);
  EXPECT_THROW(static_cast<void>(server->address()), Korvane::NullReferenceException);
  EXPECT_THROW(server->set_netAddress(u"10.1.2.3:1"), Korvane::NullReferenceException);
  EXPECT_THROW(server->set_account(login), Korvane::NullReferenceException);
  EXPECT_EQ(login->get_name(), String(u""));  // still usable by its holder
  server->Init();
  EXPECT_EQ(server->get_netAddress(), String(u"0.0.0.0:0"));
  EXPECT_NE(server->get_account(), login);
}

// A real connection through the record a server address hands out, to a
// listener on the loopback interface. Each wait has a deadline, so the test
// fails rather than hangs when loopback is down.
constexpr int kDeadlineMs = 5000;

// Connects `fd` to `record` within the deadline: 0, or the error.
int ConnectWithin(int fd, const sockaddr* record) {
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) return errno;
  if (connect(fd, record, sizeof(sockaddr_in)) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  pollfd wait{fd, POLLOUT, 0};
  if (poll(&wait, 1, kDeadlineMs) != 1) return ETIMEDOUT;
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

class LoopbackListener {
 public:
  LoopbackListener() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = 0;  // any free port
    socklen_t length = sizeof local;
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
          listen(fd_, 1) == 0 &&
          getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    port_ = ntohs(local.sin_port);
  }
  ~LoopbackListener() {
    if (fd_ >= 0) close(fd_);
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] int port() const { return port_; }
  // Accepts one connection within the deadline.
  [[nodiscard]] bool AcceptOne() const {
    pollfd wait{fd_, POLLIN, 0};
    if (poll(&wait, 1, kDeadlineMs) != 1) return false;
    const int peer = accept(fd_, nullptr, nullptr);
    if (peer < 0) return false;
    close(peer);
    return true;
  }

 private:
  int fd_;
  bool ok_ = false;
  int port_ = 0;
};

TEST(ServerAddressConnect, ConnectsThroughTheHandedOutRecord) {
  const LoopbackListener listener;
  ASSERT_TRUE(listener.ok());
  // Numeric, and loopback: nothing is looked up (see HostLookupGuard.cpp),
  // nothing leaves the machine.
  for (const char16_t* host : {u"127.0.0.1:", u"127.1:", u"  127.0.0.1 :"}) {
    cServerAddress server;
    server.set_netAddress(String::Concat(host, Korvane::Int32::ToString(listener.port())));
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const auto* record = reinterpret_cast<const sockaddr*>(server.address()->address());
    EXPECT_EQ(ConnectWithin(fd, record), 0) << String(host);
    EXPECT_TRUE(listener.AcceptOne());
    close(fd);
  }
}

}  // namespace
