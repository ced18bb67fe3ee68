// Benchmarks of the codec area beside their peers.
//
// ASCIICodec's unicode2ascii (text to native UTF-8) and ascii2unicode
// (native UTF-8 to text) on short ASCII (16 characters), medium ASCII (200)
// and non-ASCII text (200 characters of Latin, Greek, CJK and a few
// surrogate pairs), beside ICU's u_strToUTF8 / u_strFromUTF8WithSub into
// buffers made beforehand, and beside a simple loop into a new std::string /
// std::u16string. Bytes per second count the UTF-8 bytes.
#include <benchmark/benchmark.h>
#include <unicode/ustring.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Korvane/Codec.h"
#include "Korvane/runtime/String.h"

namespace {

enum TextKind { kShortAscii, kMediumAscii, kNonAscii };

std::u16string Sample(TextKind kind) {
  switch (kind) {
    case kShortAscii:
      return u"host-17.example:";  // 16
    case kMediumAscii: {
      std::u16string text;
      while (text.size() < 200) text += u"The quick brown fox jumps over the lazy dog. ";
      text.resize(200);
      return text;
    }
    case kNonAscii:
    default: {
      const std::u16string piece =
          u"caf\u00E9 \u00FCber \u03B1\u03B2\u03B3 \u6771\u4EAC \U0001F600 ";
      std::u16string text;
      while (text.size() < 200) text += piece;
      text.resize(200);
      if ((text.back() & 0xFC00) == 0xD800) text.back() = u'x';  // no cut pair
      return text;
    }
  }
}

std::string Utf8Of(const std::u16string& text) { return Korvane::String(text).ToUtf8(); }

// --- Encoding: text to UTF-8 ------------------------------------------------

void BM_Codec_Unicode2Ascii(benchmark::State& state) {
  const auto kind = static_cast<TextKind>(state.range(0));
  const Korvane::String text(Sample(kind));
  const std::size_t bytes = Utf8Of(Sample(kind)).size();
  Korvane::ASCIICodec codec;
  for (auto _ : state) {
    char* native = codec.unicode2ascii(text);
    benchmark::DoNotOptimize(native);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Codec_Unicode2Ascii)
    ->ArgName("kind")
    ->Arg(kShortAscii)
    ->Arg(kMediumAscii)
    ->Arg(kNonAscii);

void BM_Peer_IcuToUtf8(benchmark::State& state) {
  const auto kind = static_cast<TextKind>(state.range(0));
  const std::u16string text = Sample(kind);
  const std::size_t bytes = Utf8Of(text).size();
  std::vector<char> out(4 * text.size() + 1);
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Peer_IcuToUtf8)->ArgName("kind")->Arg(kShortAscii)->Arg(kMediumAscii)->Arg(kNonAscii);

// What a user without the codec writes: a loop into a new std::string.
std::string LoopToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00u);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

void BM_Peer_LoopToStdString(benchmark::State& state) {
  const auto kind = static_cast<TextKind>(state.range(0));
  const std::u16string text = Sample(kind);
  const std::size_t bytes = Utf8Of(text).size();
  if (LoopToUtf8(text) != Utf8Of(text)) state.SkipWithError("the loop encodes differently");
  for (auto _ : state) {
    std::string out = LoopToUtf8(text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Peer_LoopToStdString)
    ->ArgName("kind")
    ->Arg(kShortAscii)
    ->Arg(kMediumAscii)
    ->Arg(kNonAscii);

// --- Decoding: UTF-8 to text ------------------------------------------------

void BM_Codec_Ascii2Unicode(benchmark::State& state) {
  const auto kind = static_cast<TextKind>(state.range(0));
  const std::string native = Utf8Of(Sample(kind));
  Korvane::ASCIICodec codec;
  if (codec.ascii2unicode(native.c_str()) != Korvane::String(Sample(kind))) {
    state.SkipWithError("the codec decodes differently");
  }
  for (auto _ : state) {
    Korvane::String text = codec.ascii2unicode(native.c_str());
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(native.size()));
}
BENCHMARK(BM_Codec_Ascii2Unicode)
    ->ArgName("kind")
    ->Arg(kShortAscii)
    ->Arg(kMediumAscii)
    ->Arg(kNonAscii);

// The runtime's own entry, which the codec's result is made by.
void BM_String_FromNative(benchmark::State& state) {
  const auto kind = static_cast<TextKind>(state.range(0));
  const std::string native = Utf8Of(Sample(kind));
  for (auto _ : state) {
    Korvane::String text = Korvane::String::FromNative(native.c_str());
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(native.size()));
}
BENCHMARK(BM_String_FromNative)
    ->ArgName("kind")
    ->Arg(kShortAscii)
    ->Arg(kMediumAscii)
    ->Arg(kNonAscii);

void BM_Peer_IcuFromUtf8WithSub(benchmark::State& state) {
  const auto kind = static_cast<TextKind>(state.range(0));
  const std::string native = Utf8Of(Sample(kind));
  std::vector<UChar> out(native.size() + 1);
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, native.data(),
                         static_cast<int32_t>(native.size()), 0xFFFD, nullptr, &status);
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(native.size()));
}
BENCHMARK(BM_Peer_IcuFromUtf8WithSub)
    ->ArgName("kind")
    ->Arg(kShortAscii)
    ->Arg(kMediumAscii)
    ->Arg(kNonAscii);

// A user's simple loop into a new std::u16string; it trusts its input to be
// well-formed (no checks), so it is a lower bound rather than an equal.
std::u16string LoopFromUtf8(const std::string& bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    auto next = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]) & 0x3Fu; };
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      i += 1;
    } else if (b < 0xE0) {
      out += static_cast<char16_t>(((b & 0x1Fu) << 6) | next(1));
      i += 2;
    } else if (b < 0xF0) {
      out += static_cast<char16_t>(((b & 0x0Fu) << 12) | (next(1) << 6) | next(2));
      i += 3;
    } else {
      const std::uint32_t cp = ((b & 0x07u) << 18) | (next(1) << 12) | (next(2) << 6) | next(3);
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      i += 4;
    }
  }
  return out;
}

void BM_Peer_LoopToStdU16String(benchmark::State& state) {
  const auto kind = static_cast<TextKind>(state.range(0));
  const std::string native = Utf8Of(Sample(kind));
  if (LoopFromUtf8(native) != Sample(kind)) state.SkipWithError("the loop decodes differently");
  for (auto _ : state) {
    std::u16string out = LoopFromUtf8(native);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(native.size()));
}
BENCHMARK(BM_Peer_LoopToStdU16String)
    ->ArgName("kind")
    ->Arg(kShortAscii)
    ->Arg(kMediumAscii)
    ->Arg(kNonAscii);

}  // namespace
