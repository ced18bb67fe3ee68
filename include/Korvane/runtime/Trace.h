// Trace: the process's diagnostic text channel.
//
// One WriteLine is one entry. By default an entry goes to standard error as
// a single write(2) of its UTF-8 form and a newline, so entries written by
// different threads never interleave. A listener installed with SetListener
// receives the entries instead; it may be called from any thread at once.
#ifndef KORVANE_RUNTIME_TRACE_H_
#define KORVANE_RUNTIME_TRACE_H_

#include <functional>

#include "Korvane/Export.h"
#include "Korvane/runtime/String.h"

namespace Korvane {

class KORVANE_API Trace {
 public:
  using Listener = std::function<void(const String&)>;

  Trace() = delete;

  // Writes one entry. An error of the listener, or of standard error, is
  // dropped. Not noexcept on purpose: the one thing that passes through is
  // the unwinding of a thread being cancelled (abi::__forced_unwind, for
  // example while write(2) waits on a full pipe), which must reach the
  // thread's start to end it; swallowing it would end the process.
  static void WriteLine(const String& text);

  // Installs `listener` in place of the current one and returns the one it
  // replaced (empty for standard error). An empty listener restores
  // standard error. Thread-safe; an entry being written while the listener
  // changes goes to the old one or the new one. Raises OutOfMemoryException
  // when `listener` cannot be stored (nothing changes) or the replaced one
  // cannot be copied for the caller (`listener` is then in place).
  static Listener SetListener(Listener listener);
};

}  // namespace Korvane

#endif  // KORVANE_RUNTIME_TRACE_H_
