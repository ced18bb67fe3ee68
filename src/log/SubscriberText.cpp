#include "log/SubscriberText.h"

#include <cxxabi.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>

#include "Korvane/runtime/Exception.h"
#include "Korvane/runtime/Trace.h"

namespace Korvane::detail {

namespace {

bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

char* PutCodePoint(char* p, char32_t cp) {
  if (cp < 0x80) {
    *p++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *p++ = static_cast<char>(0xC0 | (cp >> 6));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *p++ = static_cast<char>(0xE0 | (cp >> 12));
    *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *p++ = static_cast<char>(0xF0 | (cp >> 18));
    *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return p;
}

// True when the four code units at `s` are all ASCII.
bool FourAscii(const char16_t* s) {
  std::uint64_t units = 0;
  std::memcpy(&units, s, sizeof units);
  return (units & 0xFF80FF80FF80FF80u) == 0;
}

}  // namespace

// Every code unit takes at most 3 bytes (a pair, 4 for 2 units), so the
// room is made once and the bytes written in place.
void AppendUtf8(std::string& out, std::u16string_view text) {
  const std::size_t at = out.size();
  out.resize(at + 3 * text.size());
  char* const begin = out.data() + at;
  char* p = begin;
  const char16_t* s = text.data();
  const char16_t* const end = s + text.size();
  while (s < end) {
    if (end - s >= 4 && FourAscii(s)) {
      p[0] = static_cast<char>(s[0]);
      p[1] = static_cast<char>(s[1]);
      p[2] = static_cast<char>(s[2]);
      p[3] = static_cast<char>(s[3]);
      p += 4;
      s += 4;
      continue;
    }
    const char16_t c = *s++;
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
    } else if (IsHigh(c) && s < end && IsLow(*s)) {
      const char32_t cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                          (static_cast<char32_t>(*s) - 0xDC00);
      ++s;
      p = PutCodePoint(p, cp);
    } else {
      p = PutCodePoint(p, IsHigh(c) || IsLow(c) ? 0xFFFD : c);
    }
  }
  out.resize(at + static_cast<std::size_t>(p - begin));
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
