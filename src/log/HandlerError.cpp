#include "log/HandlerError.h"

#include <exception>

#include "Korvane/runtime/Exception.h"

namespace Korvane::detail {

// Nothing in here is a cancellation point, so every exception caught here
// is an ordinary one.
String HandlerErrorLine() noexcept {
  static constexpr char16_t kWithMessage[] = u"EXCEPTION in external cLog event handler :";
  static constexpr char16_t kWithout[] = u"EXCEPTION in external cLog event handler";
  try {
    const CurrentError error = DescribeCurrentError();
    if (!error.known) return String(kWithout);
    return String::Concat(kWithMessage, error.message, u" ", error.stack_trace);
  } catch (const std::exception&) {
    return String();  // out of memory for the line itself: the error is dropped, as promised
  }
}

CurrentError DescribeCurrentError() {
  try {
    throw;
  } catch (const Exception& e) {
    return {true, e.Message(), e.StackTrace()};
  } catch (const std::exception& e) {
    return {true, String::FromNative(e.what()), String(u"")};
  } catch (...) {  // not an std::exception, and not a cancellation (the callers let it pass)
    return {};
  }
}

}  // namespace Korvane::detail
