#include "log/SubscriberText.h"

#include <cxxabi.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>

#include "Korvane/runtime/Exception.h"
#include "Korvane/runtime/Trace.h"
#include "log/HandlerError.h"
#include "runtime/ForcedUnwind.h"
#include "runtime/Utf8.h"

namespace Korvane::detail {

char* PutCode(std::int32_t code, char* out) noexcept {
  out = std::to_chars(out, out + kCodeColumnBytes, code).ptr;
  *out++ = '\t';
  return out;
}

// Text this short (an owner's name, say) is mostly ASCII and gone through
// one unit at a time sooner than the vector loops are entered.
constexpr std::size_t kShortText = 16;

char* PutUtf8(std::u16string_view text, char* out) noexcept {
  std::size_t i = 0;
  if (text.size() <= kShortText) {
    for (; i < text.size() && text[i] < 0x80; ++i) *out++ = static_cast<char>(text[i]);
    if (i == text.size()) return out;
  }
  const std::u16string_view rest = text.substr(i);
  return out + EncodeUtf8Bounded(rest, out, 3 * rest.size());
}

char* PutRecordLine(std::int32_t code, std::u16string_view text, bool code_column,
                    char* out) noexcept {
  if (code_column) out = PutCode(code, out);
  out = PutUtf8(text, out);
  *out++ = '\n';
  return out;
}

// The room for the most bytes is made once and the bytes written in place.
void AppendUtf8(std::string& out, std::u16string_view text) {
  const std::size_t at = out.size();
  out.resize(at + 3 * text.size());
  out.resize(static_cast<std::size_t>(PutUtf8(text, out.data() + at) - out.data()));
}

void AppendRecordLine(std::string& out, const eventArgsLog& e, bool code_column) {
  const String& message = e.get_message();
  const std::u16string_view text = message.IsNull() ? std::u16string_view() : message.View();
  const std::size_t at = out.size();
  out.resize(at + RecordLineBound(text.size()));
  out.resize(static_cast<std::size_t>(
      PutRecordLine(e.get_code(), text, code_column, out.data() + at) - out.data()));
}

KORVANE_CATCHES_FORCED_UNWIND void TraceNative(const std::string& line) {
  try {
    Trace::WriteLine(String::FromNative(line.c_str()));
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // Nothing is left to report it to.
  }
}

std::string CurrentErrorText(const char* who) noexcept {
  try {
    std::string line = who;
    line += ": ";
    const CurrentError error = DescribeCurrentError();
    line += error.known ? error.message.ToUtf8() : std::string("unknown error");
    return line;
  } catch (...) {
    return {};  // no memory for the line: nothing is left to report it to
  }
}

KORVANE_CATCHES_FORCED_UNWIND void TraceSystemError(const char* what, const char* path, int error) {
  try {
    TraceNative(SystemErrorText(what, path, error));
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // No memory for the line: nothing is left to report it to.
  }
}

std::string SystemErrorText(const char* what, const char* path, int error) {
  std::string text = what;
  text += ' ';
  text += path;
  text += ": ";
  char buffer[256];
  text += strerror_r(error, buffer, sizeof buffer);  // the GNU form: thread-safe
  return text;
}

}  // namespace Korvane::detail
