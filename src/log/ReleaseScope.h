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
// lets go of anything or runs anyone else's code: before it takes the lock,
// or (a write) under the lock once it finds it makes a record, the scope
// then closing after the lock. The first one open on a thread is the outermost; an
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
//
// Every write that makes a record opens one, so the common path (outermost, nothing
// kept) is inline: a thread-local read and write, and a test on the way out.
class ReleaseScope {
 public:
  ReleaseScope() noexcept : outermost_(t_outermost) {
    if (outermost_ == nullptr) t_outermost = this;
  }
  ~ReleaseScope() {
    if (outermost_ != nullptr) return;
    t_outermost = nullptr;
    if (!objects_.empty() || !handlers_.empty() || pinned_) ReleaseKept();
  }
  ReleaseScope(const ReleaseScope&) = delete;
  ReleaseScope& operator=(const ReleaseScope&) = delete;

  // Call after this operation has released its locks.
  void LetGo(std::shared_ptr<Object>&& value) noexcept {
    if (!value) return;
    if (outermost_ == nullptr) {
      value.reset();
    } else {
      outermost_->Keep(std::move(value));
    }
  }
  // Keeps `value` until the outermost scope open on this thread closes,
  // even when called under a lock inside that scope (a weak subscriber's
  // target held across its call); with no scope open, lets go of it. The
  // first one kept takes no memory.
  static void Hold(std::shared_ptr<const void>&& value) noexcept {
    if (!value) return;
    ReleaseScope* outermost = t_outermost;
    if (outermost == nullptr) {
      value.reset();
    } else if (!outermost->pinned_) {
      outermost->pinned_ = std::move(value);
    } else {
      outermost->Keep(std::move(value));
    }
  }
  void LetGo(eventHandlerLog&& value) noexcept {
    if (value.IsNull()) return;
    if (outermost_ == nullptr) {
      eventHandlerLog dropped = std::move(value);
    } else {
      outermost_->Keep(std::move(value));
    }
  }

 private:
  // Constant-initialised, so reading it needs no initialisation check.
  static constinit thread_local ReleaseScope* t_outermost;

  void Keep(std::shared_ptr<Object>&& value) noexcept;
  void Keep(eventHandlerLog&& value) noexcept;
  void Keep(std::shared_ptr<const void>&& value) noexcept;
  void ReleaseKept() noexcept;

  ReleaseScope* outermost_;  // nullptr when this is the outermost
  std::vector<std::shared_ptr<Object>> objects_;
  std::vector<eventHandlerLog> handlers_;
  std::shared_ptr<const void> pinned_;  // the first one held, then more_pinned_
  std::vector<std::shared_ptr<const void>> more_pinned_;
};

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_LOG_RELEASESCOPE_H_
