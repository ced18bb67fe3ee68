// The trace line a log writer writes for an error raised while it composes
// or dispatches a line. Internal to the library.
#ifndef KORVANE_SRC_LOG_HANDLERERROR_H_
#define KORVANE_SRC_LOG_HANDLERERROR_H_

#include "Korvane/runtime/String.h"

namespace Korvane::detail {

// The trace line for the exception being handled; call it only from inside
// a catch block. A Korvane::Exception gives "EXCEPTION in external cLog
// event handler :" + Message() + " " + StackTrace(), another std::exception
// the same with what() and an empty stack trace, anything else "EXCEPTION
// in external cLog event handler". Absent when even the line cannot be
// made (the error is then dropped).
//
// The caller writes the line after leaving its catch block: a thread
// cancelled while a catch block runs cannot unwind (the C++ runtime ends
// the process when the cancellation's unwinding is caught while another
// exception is being handled), and writing to standard error is a
// cancellation point.
[[nodiscard]] String HandlerErrorLine() noexcept;

// What the exception being handled says, for the lines above and in
// SubscriberText.h; call it only from inside a catch block. `known` is
// false for anything that is not an std::exception; a Korvane::Exception
// gives its Message() and StackTrace(), another std::exception its what()
// and an empty stack trace. Raises std::bad_alloc when the texts cannot be
// had.
struct CurrentError {
  bool known = false;
  String message;
  String stack_trace;
};
[[nodiscard]] CurrentError DescribeCurrentError();

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_LOG_HANDLERERROR_H_
