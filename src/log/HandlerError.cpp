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
    try {
      throw;
    } catch (const Exception& e) {
      return String::Concat(kWithMessage, e.Message(), u" ", e.StackTrace());
    } catch (const std::exception& e) {
      return String::Concat(kWithMessage, String::FromNative(e.what()), u" ");
    } catch (...) {  // not an std::exception, and not a cancellation (the caller let it pass)
      return String(kWithout);
    }
  } catch (const std::exception&) {
    return String();  // out of memory for the line itself: the error is dropped, as promised
  }
}

}  // namespace Korvane::detail
