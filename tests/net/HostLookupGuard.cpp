// Keeps every test of this program off the machine's name service: for the
// whole run, the lookup in place fails the running test for any name that
// reaches it. Tests that want names install a FakeHostLookup over it; the
// one test of the system lookup installs that itself.
#include <gtest/gtest.h>

#include "Korvane/IpAddress.h"

namespace {

class HostLookupGuard : public ::testing::Environment {
 public:
  void SetUp() override {
    Korvane::SetHostLookup([](const char* host) -> std::optional<in_addr> {
      ADD_FAILURE() << "a test reached the host-name lookup with \"" << host << "\"";
      return std::nullopt;
    });
  }
  void TearDown() override { Korvane::SetHostLookup({}); }
};

[[maybe_unused]] ::testing::Environment* const guard =
    ::testing::AddGlobalTestEnvironment(new HostLookupGuard);

}  // namespace
