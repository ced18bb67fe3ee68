// What the ready-made subscribers share: a record's line in UTF-8 and the
// trace lines they write. Internal to the library.
#ifndef KORVANE_SRC_LOG_SUBSCRIBERTEXT_H_
#define KORVANE_SRC_LOG_SUBSCRIBERTEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "Korvane/LogRecord.h"

namespace Korvane::detail {

// Appends the UTF-8 form of `text` to `out`; an unpaired surrogate becomes
// U+FFFD.
void AppendUtf8(std::string& out, std::u16string_view text);

// Appends the record's line: with `code_column` its code in decimal and a
// tab, then its text in UTF-8 and a newline.
void AppendRecordLine(std::string& out, const eventArgsLog& e, bool code_column);

// Writes `line` (UTF-8) as one trace entry. Raises nothing but thread
// cancellation (abi::__forced_unwind), as the two below.
void TraceNative(const std::string& line);

// The line "<who>: <error>" for the exception being handled, made inside a
// catch block (and traced with TraceNative after it, where a cancellation
// may pass): a Korvane::Exception gives its Message(), another
// std::exception its what(), anything else "unknown error". Empty when
// there is no memory for it.
[[nodiscard]] std::string CurrentErrorText(const char* who) noexcept;

// Writes "<what> <path>: <strerror(error)>" as one trace entry.
void TraceSystemError(const char* what, const char* path, int error);

// The same line, to write later (after a lock is released).
[[nodiscard]] std::string SystemErrorText(const char* what, const char* path, int error);

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_LOG_SUBSCRIBERTEXT_H_
