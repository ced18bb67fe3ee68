// Formatted writes for the log writer: cLog::write(nFlags, code, format,
// args...) and cLog::write(nFlags, format, args...), with the fmt library's
// "{}" syntax and at least one argument.
//
//   log->write(kNet, 7, "{} sent {} bytes", peer, count);
//
// The format text is checked against the arguments when the program is
// compiled: a wrong placeholder or a missing argument does not build, and
// the format must be a constant (a text known only at run time is
// formatted with fmt::format(fmt::runtime(text), ...) and written in the
// native form). Only this header needs fmt (Debian's libfmt-dev, version
// 9); a program that does not format includes <Korvane/Log.h> alone and
// needs nothing of fmt. A program that includes this header links fmt
// itself (fmt::fmt).
//
// A disabled write does what the other forms do: one atomic load and a
// test, and it returns 0. It formats nothing, so no argument's formatter
// runs and nothing is allocated. An accepted write formats the message
// into a buffer on the stack (on the heap only when the message is longer
// than 1024 bytes) and then writes those bytes as the native form
// write(nFlags, code, text) would: same line, same record, same count
// (the byte count of the formatted message, the time prefix not counted)
// and the same handling of errors, which go to the trace output. The
// formatted message is written whole, with the length the formatting
// produced: a zero byte inside it (from an argument) becomes U+0000 in the
// line, where native text would end. An error raised while formatting (an
// argument's own formatter that throws, a buffer that cannot grow) passes
// to the caller, and nothing is written.
//
// The category is tested once, before formatting: a write accepted then is
// written even when another thread disables its categories while it
// formats, as a native write accepted just before the change would be.
#ifndef KORVANE_LOGFORMAT_H_
#define KORVANE_LOGFORMAT_H_

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "Korvane/Log.h"

namespace Korvane {

namespace detail {

// The stack part of a formatted message's buffer.
inline constexpr std::size_t kFormattedLineSize = 1024;

// The argument types that a format of bare "{}" places only is written
// with by this header itself, as fmt writes them there: text as its bytes,
// integers in decimal (bool and the character types, which "{}" writes
// otherwise, are not among them).
template <class T>
inline constexpr bool kPlainArgument =
    std::is_same_v<T, std::string_view> || std::is_same_v<T, std::string> ||
    std::is_same_v<T, short> || std::is_same_v<T, unsigned short> || std::is_same_v<T, int> ||
    std::is_same_v<T, unsigned> || std::is_same_v<T, long> || std::is_same_v<T, unsigned long> ||
    std::is_same_v<T, long long> || std::is_same_v<T, unsigned long long>;

// A format text cut at its `N` places, when every place is a bare "{}" and
// no other brace stands in it: the text before each place and after the
// last. `plain` is false for any other text, which fmt formats.
template <std::size_t N>
struct PlainFormat {
  bool plain = false;
  std::string_view pieces[N + 1] = {};
};

template <std::size_t N>
consteval PlainFormat<N> CutAtPlaces(std::string_view text) {
  PlainFormat<N> cut;
  std::size_t places = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{' && text[i] != '}') continue;
    if (text[i] == '}' || i + 1 == text.size() || text[i + 1] != '}' || places == N) return {};
    cut.pieces[places++] = text.substr(start, i - start);
    start = ++i + 1;
  }
  if (places != N) return {};
  cut.pieces[N] = text.substr(start);
  cut.plain = true;
  return cut;
}

template <class Buffer>
void AppendPlain(Buffer& line, std::string_view text) {
  line.append(text.data(), text.data() + text.size());
}

template <class Buffer, class T>
requires std::is_integral_v<T>
void AppendPlain(Buffer& line, T value) {
  const fmt::format_int digits(value);
  line.append(digits.data(), digits.data() + digits.size());
}

}  // namespace detail

// A format text for `Args`, checked at compile time. Made implicitly from a
// literal or any constant convertible to std::string_view. A text of bare
// "{}" places for text and integer arguments is also cut at its places
// then, so that writing it takes no pass of fmt's over the text.
template <class... Args>
class cLog::FormatString {
 public:
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval FormatString(const S& text)  // NOLINT(google-explicit-constructor)
      : format_(text), plain_(Cut(text)) {}

  [[nodiscard]] fmt::format_string<Args...> get() const noexcept { return format_; }
  [[nodiscard]] const detail::PlainFormat<sizeof...(Args)>& plain() const noexcept {
    return plain_;
  }

 private:
  static consteval detail::PlainFormat<sizeof...(Args)> Cut(std::string_view text) {
    if constexpr ((detail::kPlainArgument<std::remove_cvref_t<Args>> && ...)) {
      return detail::CutAtPlaces<sizeof...(Args)>(text);
    } else {
      return {};
    }
  }

  fmt::format_string<Args...> format_;
  detail::PlainFormat<sizeof...(Args)> plain_;
};

template <class Format, class... Args>
std::int32_t cLog::FormatAndWrite(std::uint32_t flags, std::int32_t code, Format format,
                                  Args&&... args) {
  fmt::basic_memory_buffer<char, detail::kFormattedLineSize> line;
  if constexpr ((detail::kPlainArgument<std::remove_cvref_t<Args>> && ...)) {
    if (const auto& plain = format.plain(); plain.plain) {
      std::size_t i = 0;
      ((detail::AppendPlain(line, plain.pieces[i++]), detail::AppendPlain(line, args)), ...);
      detail::AppendPlain(line, plain.pieces[i]);
      return WriteFormattedLine(flags, code, line.data(), line.size());
    }
  }
  fmt::format_to(fmt::appender(line), format.get(), std::forward<Args>(args)...);
  return WriteFormattedLine(flags, code, line.data(), line.size());
}

template <class... Args>
requires(sizeof...(Args) >
         0) std::int32_t cLog::write(std::uint32_t nFlags, std::int32_t code,
                                     FormatString<std::type_identity_t<Args>...> format,
                                     Args&&... args) {
  if (!isset_flag(nFlags)) [[likely]]
    return 0;
  return FormatAndWrite(nFlags, code, format, std::forward<Args>(args)...);
}

template <class... Args>
requires(sizeof...(Args) > 0) std::int32_t cLog::write(
    std::uint32_t nFlags, FormatString<std::type_identity_t<Args>...> format, Args&&... args) {
  if (!isset_flag(nFlags)) [[likely]]
    return 0;
  return FormatAndWrite(nFlags, 0, format, std::forward<Args>(args)...);
}

}  // namespace Korvane

// fmt knows the library's text and endpoint, so they go into a formatted
// write as they are: a String formats as its UTF-8 form (an absent one as
// "(null)", as operator<< prints it; unpaired surrogates as U+FFFD), a
// cIpAddress as "10.1.2.3:2000" (address, then the port in host byte order).
// Both take the width, alignment and precision options of text: "{:>21}", "{:.8}".
#include <string>

#include "Korvane/IpAddress.h"
#include "Korvane/runtime/String.h"

template <>
struct fmt::formatter<Korvane::String> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const Korvane::String& text, FormatContext& ctx) const -> decltype(ctx.out()) {
    if (text.IsNull()) return fmt::formatter<std::string_view>::format("(null)", ctx);
    const std::string utf8 = text.ToUtf8();
    return fmt::formatter<std::string_view>::format(utf8, ctx);
  }
};

template <>
struct fmt::formatter<cIpAddress> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const cIpAddress& endpoint, FormatContext& ctx) const -> decltype(ctx.out()) {
    char text[22];  // 255.255.255.255:65535 and its zero
    const char* written = endpoint.toStringExt(text, static_cast<std::int32_t>(sizeof text));
    return fmt::formatter<std::string_view>::format(
        written != nullptr ? std::string_view(written) : std::string_view(), ctx);
  }
};

#endif  // KORVANE_LOGFORMAT_H_
