#include "Korvane/runtime/Exception.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/ErrorText.h"
#include "runtime/OutOfMemory.h"

namespace Korvane {
namespace {

// The default messages, made while the program starts (the g_ references
// below), so that making an error with one copies a text and allocates
// nothing.
enum Message { kError, kArgument, kNull, kNullReference, kFormat, kOverflow };
const String& Default(Message m) {
  static const String messages[] = {
      String(u"An error occurred."),
      String(u"Value does not fall within the expected range."),
      String(u"Value cannot be null."),
      String(u"Object reference not set to an instance of an object."),
      String(u"Input string was not in a correct format."),
      String(u"Value was either too large or too small."),
  };
  return messages[m];
}
[[maybe_unused]] const String& g_default_messages = Default(kError);

// What what() gives when its UTF-8 form could not be made.
constexpr char kNoMemoryForMessage[] = "(the error's message could not be had: out of memory)";

String NullMessage(std::u16string_view param) noexcept {
  try {
    return String::Concat(String(u"Value cannot be null. (Parameter '"), String(param),
                          String(u"')"));
  } catch (const Exception&) {  // out of memory for the longer text
    return Default(kNull);
  }
}

// The UTF-8 form that what() gives: `message` with each U+0000 shown as
// \x00, so the C string ends where the message does.
std::string WhatText(const String& message) {
  std::string utf8 = message.ToUtf8();
  for (std::size_t at = utf8.find('\0'); at != std::string::npos; at = utf8.find('\0', at)) {
    utf8.replace(at, 1, "\\x00");
  }
  return utf8;
}

bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The units a quote shows as a backslash and a letter (or themselves).
struct NamedEscape {
  char16_t unit;
  char16_t name;
};
constexpr NamedEscape kNamedEscapes[] = {
    {u'\n', u'n'}, {u'\r', u'r'}, {u'\t', u't'}, {u'\\', u'\\'}, {u'"', u'"'},
};

}  // namespace

namespace detail {

String QuoteInput(std::u16string_view text) {
  std::size_t shown = text.size();
  if (shown > kQuotedUnits) {
    shown = kQuotedUnits;
    const char16_t last = text[shown - 1];
    if (last >= 0xD800 && last <= 0xDBFF) --shown;  // keep a surrogate pair whole
  }
  const bool cut = shown < text.size();
  std::u16string quoted;
  detail::OrOutOfMemory([&] {
    quoted.reserve(shown * 4 + 5);
    quoted += u'"';
    for (const char16_t c : text.substr(0, shown)) {
      const auto* named = std::ranges::find(kNamedEscapes, c, &NamedEscape::unit);
      if (named != std::end(kNamedEscapes)) {
        quoted += u'\\';
        quoted += named->name;
      } else if (IsControl(c)) {
        constexpr char16_t kHex[] = u"0123456789abcdef";
        quoted += u"\\x";
        quoted += kHex[c >> 4];
        quoted += kHex[c & 0xF];
      } else {
        quoted += c;
      }
    }
    quoted += u'"';
    if (cut) quoted += u"...";
  });
  return String(quoted);
}

}  // namespace detail

Exception::Exception() : Exception(Default(kError)) {}

// Only the UTF-8 form takes memory; without it what() gives a fixed text,
// so making an error never raises another one. A U+0000 in the message shows
// as \x00 there, so what() holds the whole message.
Exception::Exception(String message, String stack_trace)
    : message_(message.IsNull() ? String(u"") : std::move(message)),
      stack_trace_(stack_trace.IsNull() ? String(u"") : std::move(stack_trace)) {
  try {
    what_ = std::make_shared<const std::string>(WhatText(message_));
  } catch (const std::bad_alloc&) {
  }
}

const char* Exception::what() const noexcept {
  return what_ ? what_->c_str() : kNoMemoryForMessage;
}

ArgumentException::ArgumentException() : Exception(Default(kArgument)) {}
ArgumentException::ArgumentException(String message) : Exception(std::move(message)) {}

ArgumentNullException::ArgumentNullException() : ArgumentException(Default(kNull)) {}
ArgumentNullException::ArgumentNullException(std::u16string_view param)
    : ArgumentException(NullMessage(param)) {}

NullReferenceException::NullReferenceException() : Exception(Default(kNullReference)) {}
NullReferenceException::NullReferenceException(String message) : Exception(std::move(message)) {}

FormatException::FormatException() : Exception(Default(kFormat)) {}
FormatException::FormatException(String message) : Exception(std::move(message)) {}

OverflowException::OverflowException() : Exception(Default(kOverflow)) {}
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
