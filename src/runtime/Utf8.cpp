#include "runtime/Utf8.h"

#include <cstdint>
#include <cstring>

#include "Korvane/runtime/Exception.h"

namespace Korvane::detail {
namespace {

constexpr std::uint32_t kReplacement = 0xFFFD;

inline bool IsLead(char16_t c) noexcept { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsTrail(char16_t c) noexcept { return c >= 0xDC00 && c <= 0xDFFF; }

// The code point at text[i] (not ASCII), advancing i past its last unit. An
// unpaired surrogate gives U+FFFD.
inline std::uint32_t NextCodePoint(std::u16string_view text, std::size_t& i) noexcept {
  const char16_t c = text[i];
  if (c >= 0xD800 && c <= 0xDFFF) {
    if (IsLead(c) && i + 1 < text.size() && IsTrail(text[i + 1])) {
      const std::uint32_t low = text[i + 1];
      ++i;
      return 0x10000 + ((static_cast<std::uint32_t>(c) - 0xD800) << 10) + (low - 0xDC00);
    }
    return kReplacement;
  }
  return c;
}

inline std::size_t EncodedSize(std::uint32_t cp) noexcept {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

inline char* Put(std::uint32_t cp, char* p) noexcept {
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

// Decodes `bytes` in one pass. With kWrite the units go to `out` (room for
// at least as many units as there are bytes); without it they are only
// counted. Either way it returns the count of units.
//
// Ill-formed input gives one U+FFFD per maximal subpart, the practice the
// Unicode standard recommends (and ICU follows): a lead byte and the
// continuation bytes after it that could still begin a well-formed
// sequence are replaced together, and every other byte on its own. The
// second byte's range depends on the lead (E0: A0-BF, ED: 80-9F, F0: 90-BF,
// F4: 80-8F, others 80-BF), which shuts out overlong forms, surrogates and
// values above U+10FFFF.
template <bool kWrite>
std::size_t Decode(std::string_view bytes, char16_t* out) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  std::size_t units = 0;
  auto emit = [&](std::uint32_t unit) {
    if constexpr (kWrite) out[units] = static_cast<char16_t>(unit);
    ++units;
  };
  auto continues = [&](std::size_t at, unsigned lo, unsigned hi) {
    return at < n && s[at] >= lo && s[at] <= hi;
  };
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (n - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s + i, sizeof word);
      if ((word & 0x8080808080808080u) != 0) break;
      if constexpr (kWrite) {
        for (std::size_t k = 0; k < 8; ++k) out[units + k] = s[i + k];
      }
      units += 8;
      i += 8;
    }
    if (i == n) break;
    const unsigned b = s[i];
    if (b < 0x80) {
      emit(b);
      ++i;
    } else if (b >= 0xC2 && b <= 0xDF) {
      if (continues(i + 1, 0x80, 0xBF)) {
        emit(((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu));
        i += 2;
      } else {
        emit(kReplacement);
        i += 1;
      }
    } else if (b >= 0xE0 && b <= 0xEF) {
      const unsigned lo = b == 0xE0 ? 0xA0 : 0x80;
      const unsigned hi = b == 0xED ? 0x9F : 0xBF;
      if (!continues(i + 1, lo, hi)) {
        emit(kReplacement);
        i += 1;
      } else if (!continues(i + 2, 0x80, 0xBF)) {
        emit(kReplacement);
        i += 2;
      } else {
        emit(((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu));
        i += 3;
      }
    } else if (b >= 0xF0 && b <= 0xF4) {
      const unsigned lo = b == 0xF0 ? 0x90 : 0x80;
      const unsigned hi = b == 0xF4 ? 0x8F : 0xBF;
      if (!continues(i + 1, lo, hi)) {
        emit(kReplacement);
        i += 1;
      } else if (!continues(i + 2, 0x80, 0xBF)) {
        emit(kReplacement);
        i += 2;
      } else if (!continues(i + 3, 0x80, 0xBF)) {
        emit(kReplacement);
        i += 3;
      } else {
        const std::uint32_t cp = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) |
                                 ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
        emit(0xD800 + ((cp - 0x10000) >> 10));
        emit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        i += 4;
      }
    } else {
      // A continuation byte without a lead, C0, C1 or F5-FF.
      emit(kReplacement);
      i += 1;
    }
  }
  return units;
}

// Text up to this many bytes is decoded once, onto the stack, and copied
// into its block; longer text is counted first and decoded in place.
constexpr std::size_t kStackUnits = 512;

}  // namespace

std::size_t Utf8Length(std::u16string_view text) noexcept {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] < 0x80) {
      ++n;
    } else {
      n += EncodedSize(NextCodePoint(text, i));
    }
  }
  return n;
}

std::size_t EncodeUtf8(std::u16string_view text, char* out) noexcept {
  char* p = out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] < 0x80) {
      *p++ = static_cast<char>(text[i]);
    } else {
      p = Put(NextCodePoint(text, i), p);
    }
  }
  return static_cast<std::size_t>(p - out);
}

std::size_t EncodeUtf8Bounded(std::u16string_view text, char* out, std::size_t capacity) noexcept {
  char* p = out;
  char* const end = out + capacity;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] < 0x80) {
      if (p == end) return kDoesNotFit;
      *p++ = static_cast<char>(text[i]);
      continue;
    }
    const std::uint32_t cp = NextCodePoint(text, i);
    if (EncodedSize(cp) > static_cast<std::size_t>(end - p)) return kDoesNotFit;
    p = Put(cp, p);
  }
  return static_cast<std::size_t>(p - out);
}

std::size_t Utf16Length(std::string_view bytes) noexcept { return Decode<false>(bytes, nullptr); }

std::size_t DecodeUtf8(std::string_view bytes, char16_t* out, std::size_t capacity) noexcept {
  if (capacity < bytes.size() && capacity < Utf16Length(bytes)) return 0;
  return Decode<true>(bytes, out);
}

String DecodeUtf8(std::string_view bytes) {
  if (bytes.empty()) return String(u"");
  if (bytes.size() <= kStackUnits) {
    char16_t units[kStackUnits];
    const std::size_t n = Decode<true>(bytes, units);
    return String(std::u16string_view(units, n));
  }
  const std::size_t n = Utf16Length(bytes);
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw ArgumentException(u"Text length out of range.");
  }
  return String::Build(static_cast<std::int32_t>(n),
                       [&](char16_t* out) { Decode<true>(bytes, out); });
}

}  // namespace Korvane::detail
