// Calling a wrapped subscriber so that what it raises stays with the
// wrapper: counted, written to the trace output, and never passed on.
// Internal to the library.
#ifndef KORVANE_SRC_LOG_GUARDEDCALL_H_
#define KORVANE_SRC_LOG_GUARDEDCALL_H_

#include <cxxabi.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "log/SubscriberText.h"
#include "runtime/ForcedUnwind.h"

namespace Korvane::detail {

// Runs `call()`. An error it raises is counted in `failures` and traced as
// "<who>: <error>" after the catch block; only thread cancellation passes.
template <class Call>
KORVANE_CATCHES_FORCED_UNWIND void GuardedCall(Call&& call, const char* who,
                                               std::atomic<std::uint64_t>& failures) {
  std::string error;
  try {
    call();
    return;
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    failures.fetch_add(1, std::memory_order_relaxed);
    error = CurrentErrorText(who);
  }
  if (!error.empty()) TraceNative(error);
}

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_LOG_GUARDEDCALL_H_
