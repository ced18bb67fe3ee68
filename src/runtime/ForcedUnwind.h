// What every function with a `catch (abi::__forced_unwind&)` needs.
//
// Thread cancellation unwinds the stack with abi::__forced_unwind, which a
// `catch (...)` must rethrow: swallowing it ends the process. Its unwinding
// carries no object, so UndefinedBehaviorSanitizer takes the binding of
// `catch (abi::__forced_unwind&)` for a null reference, although the
// reference is never used: such functions are marked
// KORVANE_CATCHES_FORCED_UNWIND to skip that one check.
//
// libstdc++ also ends the process when a cancellation unwinds out of a
// catch block that is handling another exception, so work that may be
// cancelled (a trace line is written with write(2)) goes after the catch
// block, not inside it.
#ifndef KORVANE_SRC_RUNTIME_FORCEDUNWIND_H_
#define KORVANE_SRC_RUNTIME_FORCEDUNWIND_H_

#include <cxxabi.h>

#if defined(__GNUC__)
#define KORVANE_CATCHES_FORCED_UNWIND __attribute__((no_sanitize("null")))
#else
#define KORVANE_CATCHES_FORCED_UNWIND
#endif

#endif  // KORVANE_SRC_RUNTIME_FORCEDUNWIND_H_
