// The runtime layer's text and integer services beside the standard
// library's counterparts.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <string>

#include "Korvane/runtime/Int32.h"
#include "Korvane/runtime/String.h"

namespace {

using Korvane::Int32;
using Korvane::String;

void BM_StringConcat3(benchmark::State& state) {
  const String a(u"owner - "), b(u"2026/12/22 17:03:41 042 "), c(u"a message of some length");
  for (auto _ : state) {
    String s = String::Concat(a, b, c);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_StringConcat3);

void BM_U16StringConcat3(benchmark::State& state) {
  const std::u16string a(u"owner - "), b(u"2026/12/22 17:03:41 042 "),
      c(u"a message of some length");
  for (auto _ : state) {
    std::u16string s;
    s.reserve(a.size() + b.size() + c.size());
    s.append(a).append(b).append(c);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_U16StringConcat3);

void BM_Int32Parse(benchmark::State& state) {
  const String text(u"65535");
  for (auto _ : state) benchmark::DoNotOptimize(Int32::Parse(text));
}
BENCHMARK(BM_Int32Parse);

void BM_FromChars(benchmark::State& state) {
  const std::string text("65535");
  for (auto _ : state) {
    std::int32_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_FromChars);

}  // namespace
