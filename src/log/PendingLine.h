// A line a log writer is about to compose, as its parts. Internal to the
// library.
#ifndef KORVANE_SRC_LOG_PENDINGLINE_H_
#define KORVANE_SRC_LOG_PENDINGLINE_H_

#include <cstdint>
#include <string_view>

#include "Korvane/internal/SubscriberGate.h"
#include "Korvane/runtime/String.h"

namespace Korvane::detail {

// The line is the owner's text and " - " (with an owner), the time prefix
// (with `with_time`: 24 characters of the form "YYYY/MM/DD hh:mm:ss mmm ",
// digits where the form has them, whatever the time), then the message,
// given as text or as UTF-8 (`is_native`). The time prefix itself is not
// given: the writer reads the clock only when it makes the record, and a
// subscriber that takes the line itself reads it on its own.
// What stands between the owner's text and the rest, as the writer writes
// it.
inline constexpr std::u16string_view kOwnerSeparator = u" - ";

struct PendingLine {
  std::uint32_t flags = 0;
  std::int32_t code = 0;
  const String* owner_text = nullptr;  // absent: no owner; an absent text counts as empty
  bool with_time = false;
  bool is_native = false;
  std::u16string_view text;  // the message, when not `is_native`
  std::string_view native;   // the message, when `is_native`
};

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_LOG_PENDINGLINE_H_
