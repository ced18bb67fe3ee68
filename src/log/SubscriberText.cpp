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

// Every code unit takes at most 3 bytes (a pair, 4 for 2 units), so the
// room is made once and the bytes written in place.
void AppendUtf8(std::string& out, std::u16string_view text) {
  const std::size_t at = out.size();
  const std::size_t room = 3 * text.size();
  out.resize(at + room);
  out.resize(at + EncodeUtf8Bounded(text, out.data() + at, room));
}

void AppendRecordLine(std::string& out, const eventArgsLog& e, bool code_column) {
  if (code_column) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, e.get_code());
    out.append(digits, result.ptr);
    out.push_back('\t');
  }
  const String& text = e.get_message();
  if (!text.IsNull()) AppendUtf8(out, text.View());
  out.push_back('\n');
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
