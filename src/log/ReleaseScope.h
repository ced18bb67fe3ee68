// Letting go of owners and subscribers only once no log writer's lock is
// held. Internal to the library.
#ifndef KORVANE_SRC_LOG_RELEASESCOPE_H_
#define KORVANE_SRC_LOG_RELEASESCOPE_H_

#include <memory>
#include <vector>

#include "Korvane/LogRecord.h"
#include "Korvane/runtime/Object.h"

namespace Korvane::detail {

// A writer's operation that takes a lock opens a ReleaseScope before it
// takes the lock. The first one open on a thread is the outermost; an
// operation nested inside it (a subscriber writing again, a subscriber or
// an owner's ToString changing the list) opens an inner one. What an
// operation lets go of through LetGo, after releasing its own locks, is let
// go of at once in the outermost scope (the thread then holds no writer's
// lock), and kept until the outermost scope closes otherwise. So the last
// reference to an owner or a subscriber never drops while a lock of any
// writer is held on this thread: their destructors may write, join threads
// that write, or change subscribers.
//
// What is kept grows with what the nested operations let go of, not with
// the subscriber lists. When an inner scope cannot keep a value for lack of
// memory, the value is let go of at once (the one case in which a
// destructor can run under a lock). Not copyable; thread-local.
class ReleaseScope {
 public:
  ReleaseScope() noexcept;
  ~ReleaseScope();
  ReleaseScope(const ReleaseScope&) = delete;
  ReleaseScope& operator=(const ReleaseScope&) = delete;

  // Call after this operation has released its locks.
  void LetGo(std::shared_ptr<Object>&& value) noexcept;
  void LetGo(eventHandlerLog&& value) noexcept;

 private:
  ReleaseScope* outermost_;  // nullptr when this is the outermost
  std::vector<std::shared_ptr<Object>> objects_;
  std::vector<eventHandlerLog> handlers_;
};

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_LOG_RELEASESCOPE_H_
