// Keeps every test of this program off the machine's name service: for the
// whole run, the lookup in place answers `localhost` through the system
// lookup and fails the running test for any other name that reaches it.
// Tests that want other names install a FakeHostLookup over it.
#include <gtest/gtest.h>

#include <cstring>

#include "Korvane/IpAddress.h"

namespace {

class HostLookupGuard : public ::testing::Environment {
 public:
  void SetUp() override {
    Korvane::SetHostLookup([](const char* host) -> std::optional<in_addr> {
      if (std::strcmp(host, "localhost") == 0) return Korvane::SystemHostLookup(host);
      ADD_FAILURE() << "a test reached the host-name lookup with \"" << host << "\"";
      return std::nullopt;
    });
  }
  void TearDown() override { Korvane::SetHostLookup({}); }
};

[[maybe_unused]] ::testing::Environment* const guard =
    ::testing::AddGlobalTestEnvironment(new HostLookupGuard);

}  // namespace
