// Benchmarks of the sorted tree beside std::map peers that order their keys
// with the same ICU collator (ucol_strcoll), hold the same keys and allocate
// one node object per tree node as cSortedTreeNode does.
//
// Copy of a 100,000-node tree is measured against building the same tree
// with std::map (level by level, every node allocated); inserting keys into
// one node against the same inserts into a std::map. The peers come with two
// key types: std::u16string (a 12-unit key does not fit its inline buffer)
// and icu::UnicodeString (which holds it inline). Freeing the trees and nodes
// is not timed, for either side.
#include <benchmark/benchmark.h>
#include <unicode/ucol.h>
#include <unicode/unistr.h>

#include <cstddef>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Korvane/SortedTreeNode.h"
#include "runtime/Collation.h"

namespace {

using Korvane::cSortedTreeNode;
using Korvane::Object;
using Korvane::String;

constexpr std::size_t kTreeNodes = 100000;
constexpr std::size_t kFanOut = 10;
constexpr std::size_t kKeyLength = 12;

// The collator every SortedList made here uses, looked up once.
const UCollator* Collator() {
  static const UCollator* const collator = Korvane::detail::Collation::ForProcessLocale().Icu();
  return collator;
}

// `count` random keys of `kKeyLength` units drawn from `alphabet`.
std::vector<std::u16string> RandomKeys(std::size_t count, std::u16string_view alphabet,
                                       unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::vector<std::u16string> keys(count);
  for (auto& key : keys) {
    for (std::size_t i = 0; i < kKeyLength; ++i) key.push_back(alphabet[pick(random)]);
  }
  return keys;
}

constexpr std::u16string_view kAlnum =
    u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Letters with accents and other Latin-1 text: every comparison goes to ICU.
constexpr std::u16string_view kLatin1 = u"abcdefghijklmnopqrstuvwxyzàáâäçèéêëìíîïñòóôöùúûü-' ";

struct IcuLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    return ucol_strcoll(Collator(), a.data(), static_cast<int32_t>(a.size()), b.data(),
                        static_cast<int32_t>(b.size())) < 0;
  }
  bool operator()(const icu::UnicodeString& a, const icu::UnicodeString& b) const {
    return ucol_strcoll(Collator(), a.getBuffer(), a.length(), b.getBuffer(), b.length()) < 0;
  }
};

template <class Key>
Key MakeKey(const std::u16string& text) {
  if constexpr (std::is_same_v<Key, std::u16string>) {
    return text;
  } else {
    return icu::UnicodeString(text.data(), static_cast<int32_t>(text.size()));
  }
}

// The peer's tree node: a key, a tag and children by key.
template <class Key>
struct PeerNode {
  explicit PeerNode(Key k) : key(std::move(k)) {}
  Key key;
  std::shared_ptr<Object> tag;
  std::map<Key, std::shared_ptr<PeerNode>, IcuLess> children;
};

const std::vector<std::u16string>& TreeKeys() {
  static const auto keys = RandomKeys(kTreeNodes, kAlnum, 1);
  return keys;
}

// Node i's parent is (i - 1) / kFanOut: the tree is filled level by level.
std::shared_ptr<cSortedTreeNode> BuildTree() {
  const auto& keys = TreeKeys();
  std::vector<std::shared_ptr<cSortedTreeNode>> nodes(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    nodes[i] = std::make_shared<cSortedTreeNode>(String(keys[i]));
    if (i != 0) nodes[(i - 1) / kFanOut]->items()->Add(String(keys[i]), nodes[i]);
  }
  return nodes[0];
}

void BM_TreeCopy(benchmark::State& state) {
  static const auto source = BuildTree();
  for (auto _ : state) {
    auto copy = source->Copy();
    benchmark::DoNotOptimize(copy.get());
    state.PauseTiming();
    copy.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kTreeNodes));
}
BENCHMARK(BM_TreeCopy)->Unit(benchmark::kMillisecond);

template <class Key>
void BM_MapTreeBuild(benchmark::State& state) {
  const auto& keys = TreeKeys();
  std::vector<PeerNode<Key>*> nodes(keys.size());
  for (auto _ : state) {
    auto root = std::make_shared<PeerNode<Key>>(MakeKey<Key>(keys[0]));
    nodes[0] = root.get();
    for (std::size_t i = 1; i < keys.size(); ++i) {
      auto node = std::make_shared<PeerNode<Key>>(MakeKey<Key>(keys[i]));
      nodes[i] = node.get();
      nodes[(i - 1) / kFanOut]->children.emplace(MakeKey<Key>(keys[i]), std::move(node));
    }
    benchmark::DoNotOptimize(root.get());
    state.PauseTiming();
    root.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kTreeNodes));
}
BENCHMARK(BM_MapTreeBuild<std::u16string>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapTreeBuild<icu::UnicodeString>)->Unit(benchmark::kMillisecond);

// Inserts of state.range(0) keys into fresh nodes, a batch of nodes per
// iteration so that freeing them can be left out of the time cheaply.
std::size_t BatchFor(std::size_t inserts) { return inserts >= 1024 ? 1 : 1024 / inserts; }

const std::vector<std::u16string>& InsertKeys(bool latin1) {
  static const auto alnum = RandomKeys(1000, kAlnum, 2);
  static const auto other = RandomKeys(1000, kLatin1, 3);
  return latin1 ? other : alnum;
}

void NodeInserts(benchmark::State& state, bool latin1) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto& texts = InsertKeys(latin1);
  std::vector<String> keys;
  std::vector<std::shared_ptr<Object>> children;
  for (std::size_t i = 0; i < count; ++i) {
    keys.emplace_back(texts[i]);
    children.push_back(std::make_shared<cSortedTreeNode>(keys.back()));
  }
  const String parent_key(u"parent");
  std::vector<std::shared_ptr<cSortedTreeNode>> batch(BatchFor(count));
  for (auto _ : state) {
    for (auto& node : batch) {
      node = std::make_shared<cSortedTreeNode>(parent_key);
      const auto items = node->items();
      for (std::size_t i = 0; i < count; ++i) items->Add(keys[i], children[i]);
    }
    benchmark::DoNotOptimize(batch.data());
    state.PauseTiming();
    for (auto& node : batch) node.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count * batch.size()));
}

template <class Key>
void MapInserts(benchmark::State& state, bool latin1) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto& texts = InsertKeys(latin1);
  std::vector<Key> keys;
  std::vector<std::shared_ptr<PeerNode<Key>>> children;
  for (std::size_t i = 0; i < count; ++i) {
    keys.push_back(MakeKey<Key>(texts[i]));
    children.push_back(std::make_shared<PeerNode<Key>>(keys.back()));
  }
  const Key parent_key = MakeKey<Key>(u"parent");
  std::vector<std::shared_ptr<PeerNode<Key>>> batch(BatchFor(count));
  for (auto _ : state) {
    for (auto& node : batch) {
      node = std::make_shared<PeerNode<Key>>(parent_key);
      for (std::size_t i = 0; i < count; ++i) node->children.emplace(keys[i], children[i]);
    }
    benchmark::DoNotOptimize(batch.data());
    state.PauseTiming();
    for (auto& node : batch) node.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count * batch.size()));
}

void BM_NodeInsert(benchmark::State& state) { NodeInserts(state, false); }
void BM_MapInsert_u16string(benchmark::State& state) { MapInserts<std::u16string>(state, false); }
void BM_MapInsert_UnicodeString(benchmark::State& state) {
  MapInserts<icu::UnicodeString>(state, false);
}
BENCHMARK(BM_NodeInsert)->Arg(16)->Arg(1000);
BENCHMARK(BM_MapInsert_u16string)->Arg(16)->Arg(1000);
BENCHMARK(BM_MapInsert_UnicodeString)->Arg(16)->Arg(1000);

// The same with keys outside the letters and digits of ASCII.
void BM_NodeInsertLatin1(benchmark::State& state) { NodeInserts(state, true); }
void BM_MapInsertLatin1_UnicodeString(benchmark::State& state) {
  MapInserts<icu::UnicodeString>(state, true);
}
BENCHMARK(BM_NodeInsertLatin1)->Arg(16)->Arg(1000);
BENCHMARK(BM_MapInsertLatin1_UnicodeString)->Arg(16)->Arg(1000);

// One comparison of two random keys: the list's collation beside ICU's.
void BM_CollationCompare(benchmark::State& state) {
  const auto& texts = InsertKeys(state.range(0) != 0);
  std::vector<String> keys(texts.begin(), texts.end());
  const auto& collation = Korvane::detail::Collation::ForProcessLocale();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(collation.Compare(keys[i], keys[i + 1]));
    i = (i + 2) % 998;
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_IcuStrcoll(benchmark::State& state) {
  const auto& keys = InsertKeys(state.range(0) != 0);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& a = keys[i];
    const auto& b = keys[i + 1];
    benchmark::DoNotOptimize(ucol_strcoll(Collator(), a.data(), static_cast<int32_t>(a.size()),
                                          b.data(), static_cast<int32_t>(b.size())));
    i = (i + 2) % 998;
  }
  state.SetItemsProcessed(state.iterations());
}
// Argument 0: letters and digits; 1: Latin-1 text.
BENCHMARK(BM_CollationCompare)->Arg(0)->Arg(1);
BENCHMARK(BM_IcuStrcoll)->Arg(0)->Arg(1);

}  // namespace
