#include "Korvane/runtime/Trace.h"

#include <cxxabi.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "Korvane/runtime/Exception.h"
#include "runtime/ForcedUnwind.h"
#include "runtime/OutOfMemory.h"
#include "runtime/WriteAll.h"

namespace Korvane {
namespace {

// The listener, never destroyed: threads and destructors write trace
// entries while the process exits.
struct ListenerSlot {
  std::mutex mutex;
  std::shared_ptr<const Trace::Listener> listener;  // guarded by mutex

  static ListenerSlot& Instance() {
    static ListenerSlot* const slot = new ListenerSlot();
    return *slot;
  }
};

void WriteToStandardError(const String& text) {
  std::string line = text.ToUtf8();
  line.push_back('\n');
  (void)detail::WriteAll(STDERR_FILENO, line.data(), line.size());  // nowhere to report a failure
}

}  // namespace

KORVANE_CATCHES_FORCED_UNWIND void Trace::WriteLine(const String& text) {
  try {
    std::shared_ptr<const Listener> listener;
    {
      ListenerSlot& slot = ListenerSlot::Instance();
      std::lock_guard<std::mutex> lock(slot.mutex);
      listener = slot.listener;
    }
    if (listener) {
      (*listener)(text);
    } else {
      WriteToStandardError(text);
    }
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation (write(2) is a cancellation point) runs its course
  } catch (...) {
    // Tracing must never be the reason an operation fails.
  }
}

Trace::Listener Trace::SetListener(Listener listener) {
  std::shared_ptr<const Listener> next;
  if (listener) {
    detail::OrOutOfMemory([&] { next = std::make_shared<const Listener>(std::move(listener)); });
  }
  std::shared_ptr<const Listener> previous;
  {
    ListenerSlot& slot = ListenerSlot::Instance();
    std::lock_guard<std::mutex> lock(slot.mutex);
    previous = std::exchange(slot.listener, std::move(next));
  }
  if (!previous) return Listener();
  // An entry being written may still hold the old listener, so the caller
  // gets a copy.
  return detail::OrOutOfMemory([&] { return *previous; });
}

}  // namespace Korvane
