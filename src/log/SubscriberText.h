// What the ready-made subscribers share: a record's line in UTF-8 and the
// trace lines they write. Internal to the library.
#ifndef KORVANE_SRC_LOG_SUBSCRIBERTEXT_H_
#define KORVANE_SRC_LOG_SUBSCRIBERTEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Korvane/LogRecord.h"

namespace Korvane::detail {

// The most bytes of the code column: "-2147483648" and a tab.
inline constexpr std::size_t kCodeColumnBytes = 12;

// The most bytes a record's line of a text of `units` code units takes:
// the code column, every unit as 3 bytes (a pair gives 4 for 2), the
// newline.
constexpr std::size_t RecordLineBound(std::size_t units) noexcept {
  return kCodeColumnBytes + 3 * units + 1;
}

// Writes `code` in decimal and a tab at `out`; returns their end.
char* PutCode(std::int32_t code, char* out) noexcept;

// Writes the UTF-8 form of `text` at `out` (3 bytes a unit at most); an
// unpaired surrogate becomes U+FFFD. Returns its end.
char* PutUtf8(std::u16string_view text, char* out) noexcept;

// Writes a record's line at `out` (RecordLineBound(text.size()) bytes at
// most): with `code_column` its code and a tab, then its text in UTF-8
// and a newline. Returns its end.
char* PutRecordLine(std::int32_t code, std::u16string_view text, bool code_column,
                    char* out) noexcept;

// Appends the UTF-8 form of `text` to `out`, as PutUtf8 writes it.
void AppendUtf8(std::string& out, std::u16string_view text);

// Appends the record's line, as PutRecordLine writes it (an absent text is
// the empty text).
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
