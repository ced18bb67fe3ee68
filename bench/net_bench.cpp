// Addressing beside the platform's own functions. Every host here is
// numeric, except `localhost`, which only /etc/hosts answers: no name
// server is asked.
//
// Pairs:
// - NumericServerAddress/Korvane/string and /literal: numeric host:port
//   text assigned to a server address, given as a String made once or as a
//   literal on every call, beside getaddrinfo with AI_NUMERICHOST on the same
//   host (one answer: SOCK_STREAM) and freeaddrinfo;
// - NumericParse: the endpoint's numeric resolution (cIpAddress::address)
//   beside inet_aton and inet_pton;
// - Format/host and Format/hostport: the endpoint's text beside inet_ntop
//   and snprintf;
// - CachedLookup: `localhost` asked of a DeadlineHostLookup that has kept
//   it, beside getaddrinfo (IPv4, SOCK_STREAM) and freeaddrinfo of the same
//   name. Both report an error when /etc/hosts does not name `localhost`.
// Every case reports the heap blocks and bytes of one operation.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "HeapCounter.h"
#include "Korvane/DeadlineHostLookup.h"
#include "Korvane/IpAddress.h"
#include "Korvane/ServerAddress.h"
#include "Korvane/runtime/String.h"

namespace {

using Korvane::bench::HeapScope;
using Korvane::bench::ReportHeap;

// Runs the loop and reports the heap use of one iteration.
template <class Body>
void Measure(benchmark::State& state, Body&& body) {
  const HeapScope heap;
  for (auto _ : state) body();
  ReportHeap(state, heap);
  state.SetItemsProcessed(state.iterations());
}

// getaddrinfo of `host` and `port` as a user calls it, then freeaddrinfo;
// a failure is the case's error.
void Getaddrinfo(benchmark::State& state, const char* host, const char* port,
                 const addrinfo& hints) {
  addrinfo* answer = nullptr;
  if (getaddrinfo(host, port, &hints, &answer) != 0) {
    state.SkipWithError("getaddrinfo gave no answer");
    return;
  }
  benchmark::DoNotOptimize(answer->ai_addr);
  freeaddrinfo(answer);
}

// Two texts in turn, so that no step can keep the last answer for the next.
constexpr std::array<const char16_t*, 2> kHostPorts = {u"10.1.2.3:2000", u"10.1.2.4:2001"};
constexpr std::array<const char*, 2> kHosts = {"10.1.2.3", "10.1.2.4"};

// --- NumericServerAddress ---------------------------------------------------

void ServerAddressString(benchmark::State& state) {
  auto server = std::make_shared<Korvane::cServerAddress>();
  const std::array<Korvane::String, 2> texts = {Korvane::String(kHostPorts[0]),
                                                Korvane::String(kHostPorts[1])};
  std::size_t i = 0;
  Measure(state, [&] {
    server->set_netAddress(texts[i++ & 1]);
    benchmark::DoNotOptimize(server->address()->address()->sin_addr);
  });
}

void ServerAddressLiteral(benchmark::State& state) {
  auto server = std::make_shared<Korvane::cServerAddress>();
  std::size_t i = 0;
  Measure(state, [&] {
    if ((i++ & 1) != 0) {
      server->set_netAddress(u"10.1.2.4:2001");
    } else {
      server->set_netAddress(u"10.1.2.3:2000");
    }
    benchmark::DoNotOptimize(server->address()->address()->sin_addr);
  });
}

void GetaddrinfoNumeric(benchmark::State& state) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  constexpr std::array<const char*, 2> kPorts = {"2000", "2001"};
  std::size_t i = 0;
  Measure(state, [&] {
    const std::size_t k = i++ & 1;
    Getaddrinfo(state, kHosts[k], kPorts[k], hints);
  });
}

BENCHMARK(ServerAddressString)->Name("NumericServerAddress/Korvane/string");
BENCHMARK(GetaddrinfoNumeric)->Name("NumericServerAddress/Getaddrinfo/string");
BENCHMARK(ServerAddressLiteral)->Name("NumericServerAddress/Korvane/literal");
BENCHMARK(GetaddrinfoNumeric)->Name("NumericServerAddress/Getaddrinfo/literal");

// --- NumericParse -------------------------------------------------------------

const std::array<const char*, 4> kNumericHosts = {"10.1.2.3", "255.255.255.255", "192.168.100.200",
                                                  "127.0.0.1"};

void ParseKorvane(benchmark::State& state) {
  sockaddr_in record{};
  std::size_t i = 0;
  Measure(state, [&] {
    benchmark::DoNotOptimize(cIpAddress::address(kNumericHosts[i++ & 3], 2000, &record));
    benchmark::DoNotOptimize(record);
  });
}

void ParseInetAton(benchmark::State& state) {
  in_addr address{};
  std::size_t i = 0;
  Measure(state, [&] {
    benchmark::DoNotOptimize(inet_aton(kNumericHosts[i++ & 3], &address));
    benchmark::DoNotOptimize(address);
  });
}

void ParseInetPton(benchmark::State& state) {
  in_addr address{};
  std::size_t i = 0;
  Measure(state, [&] {
    benchmark::DoNotOptimize(inet_pton(AF_INET, kNumericHosts[i++ & 3], &address));
    benchmark::DoNotOptimize(address);
  });
}

BENCHMARK(ParseKorvane)->Name("NumericParse/Korvane");
BENCHMARK(ParseInetAton)->Name("NumericParse/InetAton");
BENCHMARK(ParseInetPton)->Name("NumericParse/InetPton");

// --- Format -------------------------------------------------------------------

cIpAddress Endpoint(const char* host, int port) {
  cIpAddress ip;
  ip.address(host, port);
  return ip;
}

const std::array<cIpAddress, 2>& Endpoints() {
  static const std::array<cIpAddress, 2> ips = {Endpoint("10.1.2.3", 2000),
                                                Endpoint("255.255.255.255", 65535)};
  return ips;
}

void FormatHostKorvane(benchmark::State& state) {
  char buffer[32];
  std::size_t i = 0;
  Measure(state, [&] {
    benchmark::DoNotOptimize(Endpoints()[i++ & 1].toString(buffer, sizeof buffer));
    benchmark::ClobberMemory();
  });
}

void FormatHostInetNtop(benchmark::State& state) {
  char buffer[32];
  std::size_t i = 0;
  Measure(state, [&] {
    benchmark::DoNotOptimize(
        inet_ntop(AF_INET, &Endpoints()[i++ & 1].address()->sin_addr, buffer, sizeof buffer));
    benchmark::ClobberMemory();
  });
}

void FormatHostPortKorvane(benchmark::State& state) {
  char buffer[32];
  std::size_t i = 0;
  Measure(state, [&] {
    benchmark::DoNotOptimize(Endpoints()[i++ & 1].toStringExt(buffer, sizeof buffer));
    benchmark::ClobberMemory();
  });
}

void FormatHostPortSnprintf(benchmark::State& state) {
  char buffer[32];
  std::size_t i = 0;
  Measure(state, [&] {
    const cIpAddress& ip = Endpoints()[i++ & 1];
    benchmark::DoNotOptimize(ip);
    const auto* b = reinterpret_cast<const unsigned char*>(&ip.address()->sin_addr);
    benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u:%u", unsigned{b[0]},
                                           unsigned{b[1]}, unsigned{b[2]}, unsigned{b[3]},
                                           static_cast<unsigned>(ip.port())));
    benchmark::ClobberMemory();
  });
}

BENCHMARK(FormatHostKorvane)->Name("Format/Korvane/host");
BENCHMARK(FormatHostInetNtop)->Name("Format/InetNtop/host");
BENCHMARK(FormatHostPortKorvane)->Name("Format/Korvane/hostport");
BENCHMARK(FormatHostPortSnprintf)->Name("Format/Snprintf/hostport");

// --- CachedLookup -------------------------------------------------------------

// Whether /etc/hosts names `localhost`, so that no name server is asked.
bool HostsFileNamesLocalhost() {
  std::ifstream hosts("/etc/hosts");
  std::string line;
  while (std::getline(hosts, line)) {
    std::istringstream fields(line.substr(0, line.find('#')));
    std::string name;
    fields >> name;  // the address
    while (fields >> name) {
      if (name == "localhost") return true;
    }
  }
  return false;
}

void CachedLookupKorvane(benchmark::State& state) {
  if (!HostsFileNamesLocalhost()) {
    state.SkipWithError("/etc/hosts does not name localhost");
    return;
  }
  Korvane::DeadlineHostLookup lookup;
  if (!lookup("localhost")) {
    state.SkipWithError("localhost did not resolve");
    return;
  }
  Measure(state, [&] { benchmark::DoNotOptimize(lookup("localhost")); });
}

void CachedLookupGetaddrinfo(benchmark::State& state) {
  if (!HostsFileNamesLocalhost()) {
    state.SkipWithError("/etc/hosts does not name localhost");
    return;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  Measure(state, [&] { Getaddrinfo(state, "localhost", nullptr, hints); });
}

BENCHMARK(CachedLookupKorvane)->Name("CachedLookup/Korvane");
BENCHMARK(CachedLookupGetaddrinfo)->Name("CachedLookup/Getaddrinfo");

}  // namespace
