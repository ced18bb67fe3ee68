#include "Korvane/runtime/Exception.h"

#include <utility>

namespace Korvane {

Exception::Exception() : Exception(String(u"An error occurred.")) {}

Exception::Exception(String message, String stack_trace)
    : message_(message.IsNull() ? String(u"") : std::move(message)),
      stack_trace_(stack_trace.IsNull() ? String(u"") : std::move(stack_trace)),
      what_(std::make_shared<const std::string>(message_.ToUtf8())) {}

const char* Exception::what() const noexcept { return what_ ? what_->c_str() : ""; }

ArgumentException::ArgumentException()
    : Exception(String(u"Value does not fall within the expected range.")) {}
ArgumentException::ArgumentException(String message) : Exception(std::move(message)) {}

ArgumentNullException::ArgumentNullException()
    : ArgumentException(String(u"Value cannot be null.")) {}
ArgumentNullException::ArgumentNullException(std::u16string_view param)
    : ArgumentException(String::Concat(String(u"Value cannot be null. (Parameter '"), String(param),
                                       String(u"')"))) {}

NullReferenceException::NullReferenceException()
    : Exception(String(u"Object reference not set to an instance of an object.")) {}
NullReferenceException::NullReferenceException(String message) : Exception(std::move(message)) {}

FormatException::FormatException()
    : Exception(String(u"Input string was not in a correct format.")) {}
FormatException::FormatException(String message) : Exception(std::move(message)) {}

OverflowException::OverflowException()
    : Exception(String(u"Value was either too large or too small.")) {}
OverflowException::OverflowException(String message) : Exception(std::move(message)) {}

namespace {

// The error that OutOfMemoryException() copies. Made while the program
// starts (g_out_of_memory below), so that raising it allocates nothing: an
// allocation there would fail again and raise it again, without end.
const Exception& OutOfMemoryPrototype() {
  static const Exception prototype(
      String(u"Insufficient memory to continue the execution of the program."));
  return prototype;
}
[[maybe_unused]] const Exception& g_out_of_memory = OutOfMemoryPrototype();

}  // namespace

OutOfMemoryException::OutOfMemoryException() : Exception(OutOfMemoryPrototype()) {}
OutOfMemoryException::OutOfMemoryException(String message) : Exception(std::move(message)) {}

}  // namespace Korvane
