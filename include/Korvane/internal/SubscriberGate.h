// What a log writer reads of a LogSubscriber before it makes a record. Not
// part of the public interface: code outside Korvane must not use anything
// here.
#ifndef KORVANE_INTERNAL_SUBSCRIBERGATE_H_
#define KORVANE_INTERNAL_SUBSCRIBERGATE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Korvane {

class LogSubscriber;

namespace detail {

// A line a writer is about to compose, given as its parts (defined in the
// library).
struct PendingLine;

// A subscriber's mask and, for a subscriber that can deal with a line
// before its record is made (leave it out, or take the line itself), the
// question to ask it. The callback a subscriber's Handler() makes holds the mask's address;
// the mask comes first in a block of standard layout, so that address is
// the block's too (Of).
struct SubscriberGate {
  // True when `self` has dealt with the record `line` would make as if it
  // had been handed the record: left it out and counted it so, or taken the
  // line from its parts (reading the clock itself for the time prefix): the
  // writer then makes none. False when it needs the record, or cannot tell:
  // the record is made and handed to it as usual. Raises what its OnLog
  // would raise.
  using Screen = bool (*)(LogSubscriber& self, const PendingLine& line);

  std::atomic<std::uint32_t> mask;
  const Screen screen;  // absent: the subscriber cannot be asked
  LogSubscriber* const self;

  // The gate whose mask `mask` is; only for a mask that stands in a gate
  // (every one a Handler() hands out).
  [[nodiscard]] static const SubscriberGate& Of(const std::atomic<std::uint32_t>& mask) noexcept {
    return *reinterpret_cast<const SubscriberGate*>(&mask);
  }
};

// Of() relies on these: a standard-layout block and its first member share
// their address.
static_assert(std::is_standard_layout_v<SubscriberGate>);
static_assert(std::is_standard_layout_v<std::atomic<std::uint32_t>>);
static_assert(offsetof(SubscriberGate, mask) == 0);

}  // namespace detail
}  // namespace Korvane

#endif  // KORVANE_INTERNAL_SUBSCRIBERGATE_H_
