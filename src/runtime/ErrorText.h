// ErrorText: how an error message shows text that came from outside.
//
// A message that echoes what it was given (a port, a key) must stay short and
// be one line whatever it was given: a client that logs the error must not
// let a peer forge log lines or make a message of megabytes. QuoteInput is
// the one place that decides how such text is shown; every error that
// echoes input builds its quote with it.
#ifndef KORVANE_SRC_RUNTIME_ERRORTEXT_H_
#define KORVANE_SRC_RUNTIME_ERRORTEXT_H_

#include <cstddef>
#include <string_view>

#include "Korvane/runtime/String.h"

namespace Korvane::detail {

// The most units of the offending text a quote shows.
inline constexpr std::size_t kQuotedUnits = 64;

// `text` in double quotes, as an error message shows it: at most its first
// kQuotedUnits units (one fewer when the cut would split a surrogate pair),
// then ... after the closing quote when there was more. Control characters
// (U+0000 to U+001F, U+007F to U+009F) are shown escaped: \n, \r and \t by
// name, the others as \x followed by two hex digits (U+001B is \x1b). A
// backslash shows as \\ and a double quote as \", so the quote's end and
// every escape are unambiguous. Raises OutOfMemoryException when the text
// cannot be had.
[[nodiscard]] String QuoteInput(std::u16string_view text);

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_RUNTIME_ERRORTEXT_H_
