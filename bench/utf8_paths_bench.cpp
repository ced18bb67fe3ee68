// The UTF-8 conversion paths beside each other: the one the library picks
// (AVX-512 where the CPU and system have it, else AVX2, else SSE2;
// "Korvane") against the AVX-512, AVX2 and SSE2 paths and the portable
// scalar path, on ASCII text of 200 to 16 Mi units, one conversion into
// room made beforehand. They justify keeping the vector paths
// (src/runtime/Utf8Sse2.cpp, Utf8Avx2.cpp, Utf8Avx512.cpp). The same on
// mixed text (Utf8EncodeMixed/..., Utf8DecodeMixed/...), which justifies the
// AVX2 path's blocks for other text (src/runtime/Utf8Blocks.h), the AVX-512
// path's in their place, and shows why the SSE2 path has none. Bytes per
// second count the UTF-16 bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Korvane/runtime/String.h"
#include "runtime/Utf8.h"

namespace {

using Korvane::detail::Utf8Path;

enum class Kind { kAscii, kMixed };

// The texts of codec_bench.cpp: ASCII, and mixed text (Latin-1, CJK and
// emoji) never cut inside a pair.
std::u16string MakeText(Kind kind, std::size_t units) {
  const std::u16string piece =
      kind == Kind::kAscii ? u"The quick brown fox jumps over the lazy dog. "
                           : u"caf\u00E9 \u00FCber \u6771\u4EAC\u90FD \U0001F600 na\u00EFve ";
  std::u16string text;
  while (text.size() < units) text += piece;
  text.resize(units);
  if ((text.back() & 0xFC00) == 0xD800) text.back() = u'x';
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

Utf8Path Chosen() { return Korvane::detail::CurrentUtf8Path(); }

void Encode(benchmark::State& state, Utf8Path path, Kind kind) {
  const std::u16string text = MakeText(kind, static_cast<std::size_t>(state.range(0)));
  std::vector<char> out(Korvane::String(text).ToUtf8().size());  // the exact room
  OnPath(state, path, [&] {
    for (auto _ : state) {
      benchmark::DoNotOptimize(Korvane::detail::EncodeUtf8Bounded(text, out.data(), out.size()));
      benchmark::ClobberMemory();
    }
  });
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size() * 2));
}

void Decode(benchmark::State& state, Utf8Path path, Kind kind) {
  const std::u16string text = MakeText(kind, static_cast<std::size_t>(state.range(0)));
  const std::string bytes = Korvane::String(text).ToUtf8();
  std::vector<char16_t> out(bytes.size());
  OnPath(state, path, [&] {
    for (auto _ : state) {
      benchmark::DoNotOptimize(Korvane::detail::DecodeUtf8(bytes, out.data(), out.size()));
      benchmark::ClobberMemory();
    }
  });
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size() * 2));
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (const std::int64_t n : {200, 1024, 65536, 16 << 20}) b->Arg(n);
}

// Each path this CPU runs, one row per size; a path it lacks gets no row
// (a skipped row would count as a failed case).
int RegisterPaths(const char* name, void (*body)(benchmark::State&, Utf8Path, Kind), Kind kind) {
  const std::pair<const char*, Utf8Path> paths[] = {{"Korvane", Chosen()},
                                                    {"Avx512", Utf8Path::kAvx512},
                                                    {"Avx2", Utf8Path::kAvx2},
                                                    {"Sse2", Utf8Path::kSse2},
                                                    {"Scalar", Utf8Path::kScalar}};
  for (const auto& [label, path] : paths) {
    if (!Korvane::detail::Utf8PathAvailable(path)) continue;
    benchmark::RegisterBenchmark((std::string(name) + "/" + label).c_str(), body, path, kind)
        ->Apply(Sizes);
  }
  return 0;
}

const int kRegistered[] = {RegisterPaths("Utf8EncodeAscii", Encode, Kind::kAscii),
                           RegisterPaths("Utf8DecodeAscii", Decode, Kind::kAscii),
                           RegisterPaths("Utf8EncodeMixed", Encode, Kind::kMixed),
                           RegisterPaths("Utf8DecodeMixed", Decode, Kind::kMixed)};

}  // namespace
