// cServerAddress on arbitrary address text, against a model of its rules.
//
// Each step assigns text (native bytes decoded as UTF-8, or raw UTF-16
// code units) through one of the address setters, with a fake host lookup
// that answers an address, nothing, 255.255.255.255, or raises; or copies an
// arbitrary 16-byte endpoint in. Checked after every step:
//  - after an error nothing changed: name, all 16 bytes of the endpoint;
//    a host holding U+0000 (ArgumentException) or a bad port
//    (FormatException / OverflowException, by the Int32 rules) asked no
//    lookup;
//  - after success the name is the text before the first ":" as given, the
//    port is the low 16 bits of the number after it (unchanged without a
//    ":"), the family is AF_INET and the eight trailing bytes stay; numeric
//    host text agrees with inet_aton and asks no lookup, the empty host asks
//    none and gives 255.255.255.255, any other host asks exactly one lookup
//    with the UTF-8 form of the trimmed host;
//  - the getters agree with the state, and the text round-trips: assigning
//    get_netNameAddressExt() again gives the same state.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzInput.h"
#include "IcuReference.h"
#include "Korvane/IpAddress.h"
#include "Korvane/ServerAddress.h"
#include "Korvane/runtime/Exception.h"
#include "Korvane/runtime/Int32.h"
#include "Korvane/runtime/String.h"

namespace {

enum class Answer { kAddress, kNothing, kAllOnes, kRaise };

struct LookupError : std::runtime_error {
  LookupError() : std::runtime_error("fake lookup failed") {}
};

// The fake lookup: what it answers next, and every name it was asked.
struct FakeLookup {
  Answer answer = Answer::kAddress;
  in_addr address{};
  std::vector<std::string> asked;

  std::optional<in_addr> operator()(const char* host) {
    asked.emplace_back(host);
    switch (answer) {
      case Answer::kAddress:
        return address;
      case Answer::kNothing:
        return std::nullopt;
      case Answer::kAllOnes: {
        in_addr all{};
        all.s_addr = htonl(INADDR_NONE);
        return all;
      }
      case Answer::kRaise:
        break;
    }
    throw LookupError();
  }
};

FakeLookup* g_lookup = nullptr;

using fuzz::Input;

bool IsWhiteSpace(char16_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The native host text the lookup is to get: trimmed, UTF-8 (a host with
// U+0000 never gets that far).
std::string NativeHost(std::u16string_view host) {
  while (!host.empty() && IsWhiteSpace(host.front())) host.remove_prefix(1);
  while (!host.empty() && IsWhiteSpace(host.back())) host.remove_suffix(1);
  std::string native = fuzz::IcuUtf8(host);
  return native;
}

// Numeric IPv4 text: what inet_aton takes whole (it lets text after white
// space through, which is not numeric text).
std::optional<in_addr> Numeric(const std::string& native) {
  for (const char c : native) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) return std::nullopt;
  }
  in_addr address{};
  if (native.empty() || inet_aton(native.c_str(), &address) == 0) return std::nullopt;
  return address;
}

struct State {
  Korvane::String name;
  sockaddr_in endpoint;
};

State Capture(const Korvane::cServerAddress& server) {
  return {server.get_netNameAddress(), *server.address()->address()};
}

bool Same(const State& a, const State& b) {
  return a.name == b.name && std::memcmp(&a.endpoint, &b.endpoint, sizeof a.endpoint) == 0;
}

std::string Dotted(in_addr address) {
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

void CheckGetters(const Korvane::cServerAddress& server) {
  const sockaddr_in& e = *server.address()->address();
  const std::string dotted = Dotted(e.sin_addr);
  const std::string port = std::to_string(ntohs(e.sin_port));
  if (server.address()->port() != ntohs(e.sin_port)) std::abort();
  if (server.toString().ToUtf8() != dotted) std::abort();
  if (server.toStringExt().ToUtf8() != dotted + ":" + port) std::abort();
  if (server.get_netAddress().ToUtf8() != dotted + ":" + port) std::abort();
  const Korvane::String name = server.get_netNameAddress();
  const Korvane::String ext = server.get_netNameAddressExt();
  std::u16string with_colon(name.IsNull() ? u"" : name.View());
  with_colon += u':';
  with_colon.append(port.begin(), port.end());
  if (ext.View() != with_colon) std::abort();
}

// What assigning `text` must do, worked out from the rules alone.
struct Prediction {
  enum Kind { kFine, kArgument, kFormat, kOverflow, kLookupRaises } kind = kFine;
  State after;
  std::optional<std::string> lookup;  // the one name the lookup gets
};

Prediction Predict(const State& before, std::u16string_view text, const FakeLookup& lookup) {
  Prediction p;
  p.after = before;
  const std::size_t colon = text.find(u':');
  const std::u16string_view host = text.substr(0, colon);
  if (host.find(u'\0') != std::u16string_view::npos) {
    p.kind = Prediction::kArgument;
    return p;
  }
  if (colon != std::u16string_view::npos) {
    bool overflow = false;
    const auto port = Korvane::Int32::TryParse(text.substr(colon + 1), &overflow);
    if (!port) {
      p.kind = overflow ? Prediction::kOverflow : Prediction::kFormat;
      return p;
    }
    p.after.endpoint.sin_port = htons(static_cast<std::uint16_t>(*port & 0xFFFF));
  }
  const std::string native = NativeHost(host);
  in_addr resolved{};
  resolved.s_addr = htonl(INADDR_NONE);
  if (const auto numeric = Numeric(native)) {
    resolved = *numeric;
  } else if (!native.empty()) {
    p.lookup = native;
    if (lookup.answer == Answer::kRaise) {
      p.kind = Prediction::kLookupRaises;
      p.after = before;
      return p;
    }
    if (lookup.answer == Answer::kAddress) resolved = lookup.address;
  }
  p.after.endpoint.sin_family = AF_INET;
  p.after.endpoint.sin_addr = resolved;
  p.after.name = Korvane::String(host);
  return p;
}

// Assigns `text` through the setter `which` picks; checks the outcome.
// Returns true when the assignment went through.
bool Assign(Korvane::cServerAddress& server, const Korvane::String& text, std::uint8_t which) {
  const State before = Capture(server);
  const Prediction p = Predict(before, text.View(), *g_lookup);
  g_lookup->asked.clear();
  Prediction::Kind got = Prediction::kFine;
  try {
    switch (which % 4) {
      case 0:
        if (server.address(text) != server.address()) std::abort();
        break;
      case 1:
        server.set_netNameAddress(text);
        break;
      case 2:
        server.set_netNameAddressExt(text);
        break;
      default:
        server.set_netAddress(text);
        break;
    }
  } catch (const Korvane::ArgumentException&) {
    got = Prediction::kArgument;
  } catch (const Korvane::FormatException&) {
    got = Prediction::kFormat;
  } catch (const Korvane::OverflowException&) {
    got = Prediction::kOverflow;
  } catch (const LookupError&) {
    got = Prediction::kLookupRaises;
  }
  if (got != p.kind) std::abort();
  if (!Same(Capture(server), p.after)) std::abort();
  const std::vector<std::string> expected_asked =
      p.lookup ? std::vector<std::string>{*p.lookup} : std::vector<std::string>{};
  if (g_lookup->asked != expected_asked) std::abort();
  CheckGetters(server);
  return got == Prediction::kFine;
}

Korvane::String TextFrom(Input& in) {
  const std::uint8_t form = in.Byte();
  const std::string_view bytes = in.Bytes(96);
  if ((form & 1) == 0) return Korvane::String::FromUtf8(bytes);
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t k = 0; k < units.size(); ++k) {
    units[k] = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * k]) |
                                     (static_cast<std::uint8_t>(bytes[2 * k + 1]) << 8));
  }
  return Korvane::String(std::u16string_view(units));
}

void Step(Korvane::cServerAddress& server, Input& in) {
  const std::uint8_t op = in.Byte();
  g_lookup->answer = static_cast<Answer>(op & 3);
  g_lookup->address.s_addr = htonl(0x0A000000u | in.Byte());
  if ((op >> 2) % 8 == 7) {
    // An arbitrary endpoint copied in: all 16 bytes, the name stays.
    cIpAddress source;
    const std::string_view bytes = in.Bytes(16);
    std::memcpy(source.address(), bytes.data(), std::min(bytes.size(), sizeof(sockaddr_in)));
    const Korvane::String name = server.get_netNameAddress();
    if (server.address(source) != server.address()) std::abort();
    if (std::memcmp(server.address()->address(), source.address(), sizeof(sockaddr_in)) != 0 ||
        !(server.get_netNameAddress() == name)) {
      std::abort();
    }
    CheckGetters(server);
    return;
  }
  if ((op >> 2) % 8 == 6) {
    const State before = Capture(server);
    bool raised = false;
    try {
      server.set_netAddress(Korvane::String());
    } catch (const Korvane::NullReferenceException&) {
      raised = true;
    }
    if (!raised || !Same(Capture(server), before)) std::abort();
    return;
  }
  const Korvane::String text = TextFrom(in);
  // After an assignment that went through, the getters' text assigned again
  // gives the same state (the lookup answering as it just did).
  if (Assign(server, text, op >> 5)) {
    const State once = Capture(server);
    Assign(server, server.get_netNameAddressExt(), op >> 5);
    if (!Same(Capture(server), once)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  static FakeLookup lookup;
  static const bool installed = [] {
    Korvane::SetHostLookup([](const char* host) { return (*g_lookup)(host); });
    return true;
  }();
  (void)installed;
  g_lookup = &lookup;
  lookup = FakeLookup{};

  Input in(data, size);
  auto server = std::make_shared<Korvane::cServerAddress>();
  for (int steps = 0; steps < 16 && !in.Empty(); ++steps) Step(*server, in);
  return 0;
}
