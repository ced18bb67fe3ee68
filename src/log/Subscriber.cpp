#include <memory>

#include "Korvane/Subscribers.h"

namespace Korvane {

eventHandlerLog LogSubscriber::Handler() {
  return eventHandlerLog(std::static_pointer_cast<LogSubscriber>(shared_from_this()),
                         &LogSubscriber::OnLog);
}

}  // namespace Korvane
