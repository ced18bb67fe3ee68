/*
 * Keeps entries in a list ordered by use, with a map from name to list node. Splicing relinks a
 * node without moving it, so the map's iterators and key views stay valid.
 */
#include "net/HostCache.h"

#include <utility>

namespace Korvane::detail {

std::optional<HostCache::Answer> HostCache::Find(std::string_view host, TimePoint now) noexcept {
  const auto found = index_.find(host);
  if (found == index_.end()) return std::nullopt;
  const Order::iterator entry = found->second;
  if (now >= entry->expiry) {
    Drop(entry);
    return std::nullopt;
  }
  order_.splice(order_.begin(), order_, entry);
  return entry->answer;
}

void HostCache::Put(std::string_view host, Answer answer, TimePoint expiry) {
  if (capacity_ == 0) return;
  if (const auto found = index_.find(host); found != index_.end()) {
    found->second->answer = answer;
    found->second->expiry = expiry;
    order_.splice(order_.begin(), order_, found->second);
    return;
  }
  // The new entry is made whole before anything is dropped, so a failed
  // allocation leaves the cache as it was.
  Order fresh;
  fresh.push_back(Entry{std::string(host), answer, expiry});
  index_.emplace(std::string_view(fresh.front().host), fresh.begin());
  order_.splice(order_.begin(), fresh);
  // With capacity 2, a third name makes 3 and the back entry goes, never the new one at the front.
  if (index_.size() > capacity_) Drop(std::prev(order_.end()));
}

void HostCache::Swap(HostCache& other) noexcept {
  order_.swap(other.order_);
  index_.swap(other.index_);
}

void HostCache::Drop(Order::iterator entry) noexcept {
  // The map entry goes first, as its key views the host text that the next erase frees.
  index_.erase(std::string_view(entry->host));
  order_.erase(entry);
}

}  // namespace Korvane::detail
