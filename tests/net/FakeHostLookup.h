// A host-name lookup for tests: answers from a table, records every name it
// is asked, and can raise. Installed for the life of the object.
#ifndef KORVANE_TESTS_NET_FAKEHOSTLOOKUP_H_
#define KORVANE_TESTS_NET_FAKEHOSTLOOKUP_H_

#include <arpa/inet.h>

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Korvane/IpAddress.h"

namespace Korvane::testing {

class FakeHostLookup {
 public:
  FakeHostLookup() : previous_(SetHostLookup([this](const char* host) { return Answer(host); })) {}
  ~FakeHostLookup() { SetHostLookup(std::move(previous_)); }
  FakeHostLookup(const FakeHostLookup&) = delete;
  FakeHostLookup& operator=(const FakeHostLookup&) = delete;

  // `host` resolves to the dotted address `dotted`.
  void Add(const std::string& host, const char* dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[host] = address;
  }
  // Asking for `host` raises std::runtime_error.
  void RaiseOn(const std::string& host) {
    std::lock_guard<std::mutex> lock(mutex_);
    raise_on_ = host;
  }
  std::vector<std::string> Asked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  std::optional<in_addr> Answer(const char* host) {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_.emplace_back(host);
    if (raise_on_ && *raise_on_ == host) throw std::runtime_error("lookup failed");
    const auto found = answers_.find(host);
    if (found == answers_.end()) return std::nullopt;
    return found->second;
  }

  mutable std::mutex mutex_;
  std::map<std::string, in_addr> answers_;  // guarded by mutex_
  std::vector<std::string> asked_;          // guarded by mutex_
  std::optional<std::string> raise_on_;     // guarded by mutex_
  HostLookup previous_;
};

}  // namespace Korvane::testing

#endif  // KORVANE_TESTS_NET_FAKEHOSTLOOKUP_H_
