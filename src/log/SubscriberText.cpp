#include "log/SubscriberText.h"

#include <cxxabi.h>

#include <charconv>
#include <cstring>
#include <exception>

#include "Korvane/runtime/Exception.h"
#include "Korvane/runtime/Trace.h"

namespace Korvane::detail {

namespace {

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendCodePoint(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

void AppendUtf8(std::string& out, std::u16string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    // Runs of ASCII, the common case, go in one resize.
    std::size_t j = i;
    while (j < n && text[j] < 0x80) ++j;
    if (j > i) {
      const std::size_t at = out.size();
      out.resize(at + (j - i));
      for (std::size_t k = i; k < j; ++k) out[at + (k - i)] = static_cast<char>(text[k]);
      i = j;
      continue;
    }
    const char16_t c = text[i++];
    if (IsHigh(c) && i < n && IsLow(text[i])) {
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                          (static_cast<char32_t>(text[i]) - 0xDC00);
      ++i;
      AppendCodePoint(out, cp);
    } else if (IsHigh(c) || IsLow(c)) {
      AppendCodePoint(out, 0xFFFD);
    } else {
      AppendCodePoint(out, c);
    }
  }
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

void TraceNative(const std::string& line) {
  try {
    Trace::WriteLine(String::FromNative(line.c_str()));
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // Nothing is left to report it to.
  }
}

void TraceCurrentError(const char* who) {
  try {
    std::string line = who;
    line += ": ";
    try {
      throw;
    } catch (const Exception& e) {
      line += e.Message().ToUtf8();
    } catch (const std::exception& e) {
      line += e.what();
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      line += "unknown error";
    }
    TraceNative(line);
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // No memory for the line: nothing is left to report it to.
  }
}

void TraceSystemError(const char* what, const char* path, int error) {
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
