// The UTF-8 conversion paths beside each other: the one the library picks
// (AVX2 where the CPU has it, else SSE2; "Korvane") against the SSE2 path
// and the portable scalar path, on ASCII text of 200 to 16 Mi units, one
// conversion into room made beforehand. They justify keeping the vector
// paths (src/runtime/Utf8Sse2.cpp, Utf8Avx2.cpp). Bytes per second count
// the UTF-16 bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/Utf8.h"

namespace {

using Korvane::detail::Utf8Path;

std::u16string AsciiText(std::size_t units) {
  std::u16string text;
  while (text.size() < units) text += u"The quick brown fox jumps over the lazy dog. ";
  text.resize(units);
  return text;
}

// Runs `body` on `path`, restoring the library's own choice afterwards.
template <class Body>
void OnPath(benchmark::State& state, Utf8Path path, Body&& body) {
  const Utf8Path chosen = Korvane::detail::CurrentUtf8Path();
  if (!Korvane::detail::SetUtf8Path(path)) {
    state.SkipWithError("this CPU lacks the path");
    return;
  }
  body();
  Korvane::detail::SetUtf8Path(chosen);
}

Utf8Path Chosen() {
  return Korvane::detail::Utf8PathAvailable(Utf8Path::kAvx2) ? Utf8Path::kAvx2 : Utf8Path::kSse2;
}

void Encode(benchmark::State& state, Utf8Path path) {
  const std::u16string text = AsciiText(static_cast<std::size_t>(state.range(0)));
  std::vector<char> out(text.size());
  OnPath(state, path, [&] {
    for (auto _ : state) {
      benchmark::DoNotOptimize(Korvane::detail::EncodeUtf8Bounded(text, out.data(), out.size()));
      benchmark::ClobberMemory();
    }
  });
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size() * 2));
}

void Decode(benchmark::State& state, Utf8Path path) {
  const std::u16string wide = AsciiText(static_cast<std::size_t>(state.range(0)));
  const std::string bytes(wide.begin(), wide.end());
  std::vector<char16_t> out(bytes.size());
  OnPath(state, path, [&] {
    for (auto _ : state) {
      benchmark::DoNotOptimize(Korvane::detail::DecodeUtf8(bytes, out.data(), out.size()));
      benchmark::ClobberMemory();
    }
  });
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size() * 2));
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t n : {200, 1024, 65536, 16 << 20}) b->Arg(n);
}

}  // namespace

BENCHMARK_CAPTURE(Encode, korvane, Chosen())->Name("Utf8EncodeAscii/Korvane")->Apply(Sizes);
BENCHMARK_CAPTURE(Encode, sse2, Utf8Path::kSse2)->Name("Utf8EncodeAscii/Sse2")->Apply(Sizes);
BENCHMARK_CAPTURE(Encode, scalar, Utf8Path::kScalar)->Name("Utf8EncodeAscii/Scalar")->Apply(Sizes);
BENCHMARK_CAPTURE(Decode, korvane, Chosen())->Name("Utf8DecodeAscii/Korvane")->Apply(Sizes);
BENCHMARK_CAPTURE(Decode, sse2, Utf8Path::kSse2)->Name("Utf8DecodeAscii/Sse2")->Apply(Sizes);
BENCHMARK_CAPTURE(Decode, scalar, Utf8Path::kScalar)->Name("Utf8DecodeAscii/Scalar")->Apply(Sizes);
