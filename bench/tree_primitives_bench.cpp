// The sorted tree's hand-made pieces beside their standard forms, alone and
// inside the operation a user meets:
// - GetKey: a node's field lock (a one-byte spin lock) inside get_key,
//   beside the same copy of a key under std::mutex; one thread and four.
// - PathSet: the copy's set of nodes on the current path, beside
//   std::unordered_set, for the pushes and pops of a copy of a fan-out-10
//   tree and of a deep chain.
// - AsciiCompare: the collation's comparison of ASCII letters and digits
//   beside ICU's ucol_strcoll on the same keys (the shortcut every insert
//   and lookup of such keys takes).
#include <benchmark/benchmark.h>
#include <unicode/ucol.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "Korvane/SortedTreeNode.h"
#include "runtime/Collation.h"
#include "tree/PathSet.h"

namespace {

using Korvane::cSortedTreeNode;
using Korvane::String;

// ---- GetKey

void GetKeyKorvane(benchmark::State& state) {
  static const auto node = std::make_shared<cSortedTreeNode>(String(u"abcdefghijkl"));
  for (auto _ : state) {
    String key = node->get_key();
    benchmark::DoNotOptimize(key);
  }
}

// The peer: the same field copy guarded by std::mutex.
struct MutexNode {
  std::mutex mutex;
  String key{u"abcdefghijkl"};
  String Key() {
    std::lock_guard<std::mutex> lock(mutex);
    return key;
  }
};

void GetKeyStdMutex(benchmark::State& state) {
  static MutexNode node;
  for (auto _ : state) {
    String key = node.Key();
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(GetKeyKorvane)->Name("GetKey/Korvane");
BENCHMARK(GetKeyStdMutex)->Name("GetKey/StdMutex");
BENCHMARK(GetKeyKorvane)->Name("GetKey/Korvane/threads")->Threads(4);
BENCHMARK(GetKeyStdMutex)->Name("GetKey/StdMutex/threads")->Threads(4);

// ---- PathSet

// The walk of a copy: one insert per node on entry, one erase on leaving.
// Argument 0: a fan-out-10 tree of 100,000 nodes (paths of up to 6);
// 1: a chain 100,000 deep (one path of them all).
std::vector<std::size_t> Walk(bool chain) {
  constexpr std::size_t kNodes = 100000;
  std::vector<std::size_t> parents(kNodes);
  for (std::size_t i = 1; i < kNodes; ++i) parents[i] = chain ? i - 1 : (i - 1) / 10;
  return parents;
}

template <class Set, class Insert, class Erase>
void PathWalk(benchmark::State& state, Insert insert, Erase erase) {
  const bool chain = state.range(0) != 0;
  const auto parents = Walk(chain);
  std::vector<std::uint64_t> nodes(parents.size());
  std::vector<std::size_t> path;
  for (auto _ : state) {
    Set set;
    // Depth first in index order: leave nodes until the top is the parent.
    path.clear();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      while (!path.empty() && path.back() != parents[i]) {
        erase(set, &nodes[path.back()]);
        path.pop_back();
      }
      benchmark::DoNotOptimize(insert(set, &nodes[i]));
      path.push_back(i);
    }
    while (!path.empty()) {
      erase(set, &nodes[path.back()]);
      path.pop_back();
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(nodes.size()));
}

void PathSetKorvane(benchmark::State& state) {
  PathWalk<Korvane::detail::PathSet>(
      state, [](auto& set, const void* p) { return set.Insert(p); },
      [](auto& set, const void* p) { set.Erase(p); });
}
void PathSetStdUnorderedSet(benchmark::State& state) {
  PathWalk<std::unordered_set<const void*>>(
      state, [](auto& set, const void* p) { return set.insert(p).second; },
      [](auto& set, const void* p) { set.erase(p); });
}
BENCHMARK(PathSetKorvane)->Name("PathSet/Korvane")->Arg(0)->Arg(1);
BENCHMARK(PathSetStdUnorderedSet)->Name("PathSet/StdUnorderedSet")->Arg(0)->Arg(1);

// ---- AsciiCompare

std::vector<String> AlnumKeys() {
  const std::u16string_view alnum =
      u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::mt19937 random(3);
  std::vector<String> keys;
  for (int i = 0; i < 1000; ++i) {
    std::u16string key;
    for (int u = 0; u < 12; ++u) key.push_back(alnum[random() % alnum.size()]);
    keys.emplace_back(key);
  }
  return keys;
}

void AsciiCompareKorvane(benchmark::State& state) {
  const auto keys = AlnumKeys();
  const auto& collation = Korvane::detail::Collation::ForLocale("");
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(collation.Compare(keys[i], keys[i + 1]));
    i = (i + 2) % 998;
  }
}
void AsciiCompareIcu(benchmark::State& state) {
  const auto keys = AlnumKeys();
  const UCollator* collator = Korvane::detail::Collation::ForLocale("").Icu();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto a = keys[i].View();
    const auto b = keys[i + 1].View();
    benchmark::DoNotOptimize(ucol_strcoll(collator, a.data(), static_cast<int32_t>(a.size()),
                                          b.data(), static_cast<int32_t>(b.size())));
    i = (i + 2) % 998;
  }
}
BENCHMARK(AsciiCompareKorvane)->Name("AsciiCompare/Korvane");
BENCHMARK(AsciiCompareIcu)->Name("AsciiCompare/ICU");

}  // namespace
