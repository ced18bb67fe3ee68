// The error kinds that Korvane raises.
//
// Every error derives from Exception, which derives from std::exception:
// what() gives the message in UTF-8, Message() and StackTrace() give texts.
// The library records no stack traces of its own; StackTrace() is empty
// unless one was passed in.
//
// Making an error never raises another one: the default messages are made
// when the program starts, a longer message that cannot be had falls back
// to the default, and when the UTF-8 form of the message cannot be had for
// lack of memory, what() gives a fixed text instead (Message() is intact).
// what() shows a U+0000 in the message as \x00, so it never ends early.
//
// An error that echoes text it was given (a port, a key) quotes at most the
// first 64 units of it, control characters escaped (\n, \x1b), with ...
// after the quote when there was more: such a message stays short and one
// line, whatever the text.
#ifndef KORVANE_RUNTIME_EXCEPTION_H_
#define KORVANE_RUNTIME_EXCEPTION_H_

#include <exception>
#include <memory>
#include <string>

#include "Korvane/Export.h"
#include "Korvane/runtime/String.h"

namespace Korvane {

class KORVANE_API Exception : public std::exception {
 public:
  Exception();
  explicit Exception(String message, String stack_trace = String(u""));

  [[nodiscard]] const char* what() const noexcept override;
  [[nodiscard]] const String& Message() const noexcept { return message_; }
  [[nodiscard]] const String& StackTrace() const noexcept { return stack_trace_; }

 private:
  String message_;
  String stack_trace_;
  // Shared, so that copying an error (as raising a prepared one does) needs
  // no memory.
  std::shared_ptr<const std::string> what_;
};

// An argument has a value the operation does not take.
class KORVANE_API ArgumentException : public Exception {
 public:
  ArgumentException();
  explicit ArgumentException(String message);
};

// An argument was tested and found absent.
class KORVANE_API ArgumentNullException : public ArgumentException {
 public:
  ArgumentNullException();
  // `param` names the argument; the message says it may not be absent.
  explicit ArgumentNullException(std::u16string_view param);
};

// An absent object or text was used.
class KORVANE_API NullReferenceException : public Exception {
 public:
  NullReferenceException();
  explicit NullReferenceException(String message);
};

// Text does not have the form an operation needs.
class KORVANE_API FormatException : public Exception {
 public:
  FormatException();
  explicit FormatException(String message);
};

// A value lies outside the range of its type.
class KORVANE_API OverflowException : public Exception {
 public:
  OverflowException();
  explicit OverflowException(String message);
};

// Memory could not be had. Made with the default message, it takes no
// memory of its own (it copies one prepared when the program starts), so it
// can be raised when none is left.
class KORVANE_API OutOfMemoryException : public Exception {
 public:
  OutOfMemoryException();
  explicit OutOfMemoryException(String message);
};

}  // namespace Korvane

#endif  // KORVANE_RUNTIME_EXCEPTION_H_
