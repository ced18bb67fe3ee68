#include "log/HandlerError.h"

#include <exception>

#include "Korvane/runtime/Exception.h"
#include "Korvane/runtime/String.h"
#include "Korvane/runtime/Trace.h"

namespace Korvane::detail {

void TraceHandlerError() noexcept {
  static constexpr char16_t kWithMessage[] = u"EXCEPTION in external cLog event handler :";
  static constexpr char16_t kWithout[] = u"EXCEPTION in external cLog event handler";
  try {
    try {
      throw;
    } catch (const Exception& e) {
      Trace::WriteLine(String::Concat(kWithMessage, e.Message(), u" ", e.StackTrace()));
    } catch (const std::exception& e) {
      Trace::WriteLine(String::Concat(kWithMessage, String::FromNative(e.what()), u" "));
    } catch (...) {
      Trace::WriteLine(kWithout);
    }
  } catch (...) {
    // Out of memory for the line itself: the error is dropped, as promised.
  }
}

}  // namespace Korvane::detail
