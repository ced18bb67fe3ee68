// The trace line a log writer writes for an error raised while it composes
// or dispatches a line. Internal to the library.
#ifndef KORVANE_SRC_LOG_HANDLERERROR_H_
#define KORVANE_SRC_LOG_HANDLERERROR_H_

namespace Korvane::detail {

// Writes one trace line for the exception being handled; call it only from
// inside a catch block. A Korvane::Exception gives "EXCEPTION in external
// cLog event handler :" + Message() + " " + StackTrace(), another
// std::exception the same with what() and an empty stack trace, anything
// else "EXCEPTION in external cLog event handler". Never raises; when even
// the line cannot be made, nothing is written.
void TraceHandlerError() noexcept;

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_LOG_HANDLERERROR_H_
