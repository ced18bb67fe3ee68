// Benchmarks of the net area beside their peers.
//
// Every host here is numeric (no name service is asked): assigning numeric
// address text to a server address against getaddrinfo with AI_NUMERICHOST
// on the same host, the endpoint's numeric resolution against inet_aton and
// inet_pton, the numeric parser alone, and the endpoint text against
// snprintf. Each benchmark reports items per second and, where it matters,
// the heap allocations one operation makes ("allocs").
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string_view>

#include "AllocationCounter.h"
#include "Korvane/IpAddress.h"
#include "Korvane/ServerAddress.h"
#include "Korvane/runtime/String.h"
#include "net/Ipv4Parser.h"

namespace {

// Runs the loop and reports allocations per iteration.
template <class Body>
void Measure(benchmark::State& state, Body&& body) {
  const Korvane::testing::AllocationScope scope;  // this thread's allocations
  for (auto _ : state) body();
  const std::size_t made = scope.Count();
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(made) / static_cast<double>(state.iterations()));
}

constexpr const char* kHost = "10.1.2.3";
constexpr const char16_t* kHostPort = u"10.1.2.3:2000";
constexpr const char16_t* kOtherHostPort = u"10.1.2.4:2001";

// --- Assigning numeric host:port text --------------------------------------

// Two texts in turn, so that no step can keep the last name for the next.
void BM_ServerAddress_SetNumericHostPort(benchmark::State& state) {
  auto server = std::make_shared<Korvane::cServerAddress>();
  const std::array<Korvane::String, 2> texts = {Korvane::String(kHostPort),
                                                Korvane::String(kOtherHostPort)};
  std::size_t i = 0;
  Measure(state, [&] {
    server->set_netAddress(texts[i++ & 1]);  // the caller's text, made once
    benchmark::DoNotOptimize(server->address()->address()->sin_addr);
  });
}
BENCHMARK(BM_ServerAddress_SetNumericHostPort);

// The same with the text made from a literal on every call, as
// set_netAddress(u"10.1.2.3:2000") does.
void BM_ServerAddress_SetNumericHostPortLiteral(benchmark::State& state) {
  auto server = std::make_shared<Korvane::cServerAddress>();
  std::size_t i = 0;
  Measure(state, [&] {
    server->set_netAddress((i++ & 1) != 0 ? kOtherHostPort : kHostPort);
    benchmark::DoNotOptimize(server->address()->address()->sin_addr);
  });
}
BENCHMARK(BM_ServerAddress_SetNumericHostPortLiteral);

// Peer: what the platform offers for the same numeric host without a lookup.
void GetaddrinfoNumeric(benchmark::State& state, int socktype) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = socktype;
  hints.ai_flags = AI_NUMERICHOST;
  Measure(state, [&] {
    addrinfo* answer = nullptr;
    if (getaddrinfo(kHost, nullptr, &hints, &answer) != 0) {
      state.SkipWithError("getaddrinfo refused a numeric host");
      return;
    }
    benchmark::DoNotOptimize(answer->ai_addr);
    freeaddrinfo(answer);
  });
}
void BM_Peer_GetaddrinfoNumericHost(benchmark::State& state) { GetaddrinfoNumeric(state, 0); }
BENCHMARK(BM_Peer_GetaddrinfoNumericHost);
// With SOCK_STREAM the answer holds one entry, not one per socket type.
void BM_Peer_GetaddrinfoNumericHostStream(benchmark::State& state) {
  GetaddrinfoNumeric(state, SOCK_STREAM);
}
BENCHMARK(BM_Peer_GetaddrinfoNumericHostStream);

// --- The endpoint's numeric resolution -------------------------------------

const std::array<const char*, 4> kNumericHosts = {"10.1.2.3", "255.255.255.255", "192.168.100.200",
                                                  "127.0.0.1"};

void BM_IpAddress_StaticAddressNumeric(benchmark::State& state) {
  sockaddr_in record{};
  std::size_t i = 0;
  Measure(state, [&] {
    benchmark::DoNotOptimize(cIpAddress::address(kNumericHosts[i++ & 3], 2000, &record));
    benchmark::DoNotOptimize(record);
  });
}
BENCHMARK(BM_IpAddress_StaticAddressNumeric);

void BM_Peer_InetAton(benchmark::State& state) {
  in_addr address{};
  std::size_t i = 0;
  Measure(state, [&] {
    benchmark::DoNotOptimize(inet_aton(kNumericHosts[i++ & 3], &address));
    benchmark::DoNotOptimize(address);
  });
}
BENCHMARK(BM_Peer_InetAton);

void BM_Peer_InetPton(benchmark::State& state) {
  in_addr address{};
  std::size_t i = 0;
  Measure(state, [&] {
    benchmark::DoNotOptimize(inet_pton(AF_INET, kNumericHosts[i++ & 3], &address));
    benchmark::DoNotOptimize(address);
  });
}
BENCHMARK(BM_Peer_InetPton);

void BM_Ipv4Parser_Alone(benchmark::State& state) {
  std::array<std::string_view, 4> hosts{};
  for (std::size_t k = 0; k < hosts.size(); ++k) hosts[k] = kNumericHosts[k];
  std::size_t i = 0;
  Measure(state, [&] {
    std::string_view host = hosts[i++ & 3];
    benchmark::DoNotOptimize(host);
    benchmark::DoNotOptimize(Korvane::detail::ParseIpv4(host));
  });
}
BENCHMARK(BM_Ipv4Parser_Alone);

// --- Endpoint text ----------------------------------------------------------

cIpAddress Endpoint(const char* host, int port) {
  cIpAddress ip;
  ip.address(host, port);
  return ip;
}

void BM_IpAddress_ToStringExt(benchmark::State& state) {
  const std::array<cIpAddress, 2> ips = {Endpoint("10.1.2.3", 2000),
                                         Endpoint("255.255.255.255", 65535)};
  char buffer[32];
  std::size_t i = 0;
  Measure(state, [&] {
    benchmark::DoNotOptimize(ips[i++ & 1].toStringExt(buffer, sizeof buffer));
    benchmark::ClobberMemory();
  });
}
BENCHMARK(BM_IpAddress_ToStringExt);

void BM_Peer_SnprintfHostPort(benchmark::State& state) {
  const std::array<cIpAddress, 2> ips = {Endpoint("10.1.2.3", 2000),
                                         Endpoint("255.255.255.255", 65535)};
  char buffer[32];
  std::size_t i = 0;
  Measure(state, [&] {
    const cIpAddress& ip = ips[i++ & 1];
    benchmark::DoNotOptimize(ip);
    const auto* b = reinterpret_cast<const unsigned char*>(&ip.address()->sin_addr);
    benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u:%u", unsigned{b[0]},
                                           unsigned{b[1]}, unsigned{b[2]}, unsigned{b[3]},
                                           static_cast<unsigned>(ip.port())));
    benchmark::ClobberMemory();
  });
}
BENCHMARK(BM_Peer_SnprintfHostPort);

void BM_IpAddress_ToString(benchmark::State& state) {
  const std::array<cIpAddress, 2> ips = {Endpoint("10.1.2.3", 2000),
                                         Endpoint("255.255.255.255", 65535)};
  char buffer[32];
  std::size_t i = 0;
  Measure(state, [&] {
    benchmark::DoNotOptimize(ips[i++ & 1].toString(buffer, sizeof buffer));
    benchmark::ClobberMemory();
  });
}
BENCHMARK(BM_IpAddress_ToString);

void BM_Peer_InetNtop(benchmark::State& state) {
  const std::array<cIpAddress, 2> ips = {Endpoint("10.1.2.3", 2000),
                                         Endpoint("255.255.255.255", 65535)};
  char buffer[32];
  std::size_t i = 0;
  Measure(state, [&] {
    benchmark::DoNotOptimize(
        inet_ntop(AF_INET, &ips[i++ & 1].address()->sin_addr, buffer, sizeof buffer));
    benchmark::ClobberMemory();
  });
}
BENCHMARK(BM_Peer_InetNtop);

}  // namespace
