// The numeric IPv4 parser against the platform's inet_aton: on text without
// trailing characters the two must agree, the UTF-16 form must give what
// the narrow form gives, and the host-part forms what the whole-text form
// gives for the text before the first ":" (or zero unit).
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/Ipv4Parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::uint32_t ours = 0;
  const bool parsed = Korvane::detail::ParseIpv4(std::string_view(text), &ours);

  std::u16string wide(text.begin(), text.end());
  for (std::size_t i = 0; i < text.size(); ++i) {
    wide[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
  }
  std::uint32_t ours_wide = 0;
  if (Korvane::detail::ParseIpv4(std::u16string_view(wide), &ours_wide) != parsed) std::abort();
  if (parsed && ours_wide != ours) std::abort();

  // The host part of host:port text: what the text before the first ":"
  // gives; the zero-terminated form what the text before the first zero
  // gives.
  const std::u16string_view view(wide);
  const std::u16string_view host = view.substr(0, view.find(u':'));
  std::uint32_t whole_host = 0;
  const bool host_numeric = Korvane::detail::ParseIpv4(host, &whole_host);
  std::uint32_t host_part = 0;
  const std::size_t end = Korvane::detail::ParseIpv4Host(view, &host_part);
  if (end != (host_numeric ? host.size() : std::u16string_view::npos)) std::abort();
  if (host_numeric && host_part != whole_host) std::abort();
  std::uint32_t before_zero = 0;
  const std::size_t zero_end =
      Korvane::detail::ParseIpv4Host(view.substr(0, view.find(u'\0')), &before_zero);
  std::uint32_t terminated = 0;
  const char16_t* stop = Korvane::detail::ParseIpv4Host(wide.c_str(), &terminated);
  if ((stop == nullptr) != (zero_end == std::u16string_view::npos)) std::abort();
  if (stop != nullptr &&
      (static_cast<std::size_t>(stop - wide.c_str()) != zero_end || terminated != before_zero)) {
    std::abort();
  }

  // inet_aton reads up to the first zero byte and lets trailing white space
  // through; compare only where neither applies.
  if (text.find('\0') != std::string::npos) return 0;
  for (const char c : text) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 0;
  }
  in_addr platform{};
  const bool theirs = inet_aton(text.c_str(), &platform) != 0;
  if (theirs != parsed) std::abort();
  if (parsed && ntohl(platform.s_addr) != ours) std::abort();
  return 0;
}
