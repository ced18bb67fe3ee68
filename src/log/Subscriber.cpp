#include <atomic>
#include <cstdint>
#include <memory>

#include "Korvane/Subscribers.h"

namespace Korvane {

// The callback holds the mask by a reference that shares the subscriber's
// ownership, so the writer reads it (and the rest of the gate it stands
// in) while the callback lives whatever is done to the callback's base.
eventHandlerLog LogSubscriber::Handler() {
  auto self = std::static_pointer_cast<LogSubscriber>(shared_from_this());
  eventHandlerLog handler(self, &LogSubscriber::OnLog);
  if (RefusesFirst())
    handler.mask_ = std::shared_ptr<const std::atomic<std::uint32_t>>(self, &gate_.mask);
  return handler;
}

}  // namespace Korvane
