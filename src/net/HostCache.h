// The answers a DeadlineHostLookup keeps: each name with its answer (an
// address, or none) and the time it expires, at most `capacity` names, the
// one used least recently dropped first. Guards nothing: its owner locks.
#ifndef KORVANE_NET_HOSTCACHE_H_
#define KORVANE_NET_HOSTCACHE_H_

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Korvane::detail {

class HostCache {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Answer = std::optional<in_addr>;

  explicit HostCache(std::size_t capacity) noexcept : capacity_(capacity) {}
  HostCache(const HostCache&) = delete;
  HostCache& operator=(const HostCache&) = delete;

  // The kept answer for `host` if it has not expired at `now`, marking the
  // name as used; an expired entry is dropped. Raises nothing.
  [[nodiscard]] std::optional<Answer> Find(std::string_view host, TimePoint now) noexcept;
  // Keeps `answer` for `host` until `expiry`, replacing what was kept, and
  // drops the least recently used name beyond the capacity. Raises
  // std::bad_alloc, leaving the cache as it was.
  void Put(std::string_view host, Answer answer, TimePoint expiry);
  // Exchanges the contents with `other` (the capacities stay).
  void Swap(HostCache& other) noexcept;
  [[nodiscard]] std::size_t size() const noexcept { return index_.size(); }

 private:
  struct Entry {
    std::string host;
    Answer answer;
    TimePoint expiry;
  };
  using Order = std::list<Entry>;

  void Drop(Order::iterator entry) noexcept;

  std::size_t capacity_;
  Order order_;                                                  // most recently used first
  std::unordered_map<std::string_view, Order::iterator> index_;  // keys view order_'s hosts
};

}  // namespace Korvane::detail

#endif  // KORVANE_NET_HOSTCACHE_H_
