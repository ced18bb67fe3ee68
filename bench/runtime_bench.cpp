// The runtime layer's text and integer services beside the standard
// library's counterparts, and the heap footprint of a String.
//
// Pairs: StringConcat3/Korvane beside StringConcat3/StdU16String (three
// parts into one new text), Int32Parse/Korvane beside Int32Parse/FromChars.
// Memory cases: Memory/String/n, a String of n code units.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdint>
#include <string>

#include "HeapCounter.h"
#include "Korvane/runtime/Int32.h"
#include "Korvane/runtime/String.h"

namespace {

using Korvane::Int32;
using Korvane::String;
using Korvane::bench::HeapScope;
using Korvane::bench::ReportHeap;

void ConcatKorvane(benchmark::State& state) {
  const String a(u"owner - "), b(u"2026/12/22 17:03:41 042 "), c(u"a message of some length");
  const HeapScope heap;
  for (auto _ : state) {
    String s = String::Concat(a, b, c);
    benchmark::DoNotOptimize(s);
  }
  ReportHeap(state, heap);
}

void ConcatStd(benchmark::State& state) {
  const std::u16string a(u"owner - "), b(u"2026/12/22 17:03:41 042 "),
      c(u"a message of some length");
  const HeapScope heap;
  for (auto _ : state) {
    std::u16string s;
    s.reserve(a.size() + b.size() + c.size());
    s.append(a).append(b).append(c);
    benchmark::DoNotOptimize(s);
  }
  ReportHeap(state, heap);
}

BENCHMARK(ConcatKorvane)->Name("StringConcat3/Korvane");
BENCHMARK(ConcatStd)->Name("StringConcat3/StdU16String");

void ParseKorvane(benchmark::State& state) {
  const String text(u"65535");
  for (auto _ : state) benchmark::DoNotOptimize(Int32::Parse(text));
}

void ParseFromChars(benchmark::State& state) {
  const std::string text("65535");
  for (auto _ : state) {
    std::int32_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    benchmark::DoNotOptimize(v);
  }
}

BENCHMARK(ParseKorvane)->Name("Int32Parse/Korvane");
BENCHMARK(ParseFromChars)->Name("Int32Parse/FromChars");

// A String of n units made from a view of other storage.
void StringFootprint(benchmark::State& state) {
  const std::u16string units(static_cast<std::size_t>(state.range(0)), u'k');
  Korvane::bench::MeasureFootprint(state, [&] { return String(std::u16string_view(units)); });
}
BENCHMARK(StringFootprint)->Name("Memory/String")->Arg(0)->Arg(1)->Arg(12)->Arg(100)->Arg(1000);

}  // namespace
