// The sorted tree beside std::map peers that order the same 12-character
// random keys with an ICU collator (ucol_strcoll, root collation, tertiary
// strength) and hold one node object per tree node, as cSortedTreeNode
// does.
//
// Pairs (`<Case>/Korvane/<n>` beside `<Case>/StdMap/<n>`):
// - Insert/n: inserts into a node that already holds n children. An
//   iteration adds a batch of new keys to nodes filled beforehand (a few
//   keys to each, so a node stays within 2% of n), then, untimed, removes
//   them again: the time is that of inserts at size n, whatever n is.
// - Copy/n: a deep copy of a tree of n nodes with fan-out 10 (filled level
//   by level), beside the deep copy a std::map user writes (peer
//   StdMapCopy: each node copied with its map's copy constructor, which
//   compares no keys, then each child replaced by its own deep copy), and
//   beside building the same tree again with std::map (peer StdMapRebuild,
//   one ICU comparison per step of each insert).
// - SetNodes/n: set_nodes of n children on a new node, beside building a
//   std::map of the same n keys.
// - GetNodes/n: the children of a node of n children in key order.
// Freeing the trees and nodes is not timed, for either side. Every case
// reports heap blocks and bytes per operation (an insert, a copy, ...).
// Memory cases: a leaf with its own 12-character key as the constructor
// makes it, and as Copy makes it.
#include <benchmark/benchmark.h>
#include <unicode/ucol.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "HeapCounter.h"
#include "Korvane/SortedTreeNode.h"

namespace {

using Korvane::cSortedTreeNode;
using Korvane::Object;
using Korvane::String;
using Korvane::bench::HeapScope;
using Korvane::bench::ReportHeap;
using NodeArray = cSortedTreeNode::NodeArray;

constexpr std::size_t kFanOut = 10;
constexpr std::size_t kKeyLength = 12;

// Runs `work` outside the timed and counted part of an iteration.
template <class Work>
void Untimed(benchmark::State& state, HeapScope& heap, Work&& work) {
  state.PauseTiming();
  heap.Pause();
  work();
  heap.Resume();
  state.ResumeTiming();
}

// Google Benchmark calls a benchmark's function again for each round of
// iterations it tries, and a fixture of a million nodes takes seconds to
// make: the last fixture made is kept for the next call with the same type
// and size. One at a time, so that memory stays bounded.
struct FixtureSlot {
  const void* type = nullptr;
  std::size_t n = 0;
  std::shared_ptr<void> value;
};

FixtureSlot& TheFixtureSlot() {
  static FixtureSlot slot;
  return slot;
}

template <class Fixture, class Make>
Fixture& Reused(std::size_t n, Make make) {
  static const char type = 0;
  FixtureSlot& slot = TheFixtureSlot();
  if (slot.type != &type || slot.n != n) {
    slot.value.reset();  // the last one goes before the next is made
    slot.value = std::make_shared<Fixture>(make());
    slot.type = &type;
    slot.n = n;
  }
  return *static_cast<Fixture*>(slot.value.get());
}

// `count` distinct random keys of letters and digits, the same for every
// call with the same arguments.
std::vector<std::u16string> RandomKeys(std::size_t count, unsigned seed) {
  constexpr std::u16string_view kAlnum =
      u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> pick(0, kAlnum.size() - 1);
  std::unordered_set<std::u16string> seen;
  std::vector<std::u16string> keys;
  keys.reserve(count);
  while (keys.size() < count) {
    std::u16string key;
    for (std::size_t i = 0; i < kKeyLength; ++i) key.push_back(kAlnum[pick(random)]);
    if (seen.insert(key).second) keys.push_back(std::move(key));
  }
  return keys;
}

const UCollator* Collator() {
  static UCollator* const collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    return ucol_open("", &status);
  }();
  return collator;
}

struct IcuLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    return ucol_strcoll(Collator(), a.data(), static_cast<int32_t>(a.size()), b.data(),
                        static_cast<int32_t>(b.size())) < 0;
  }
};

// The peer's tree node: a key, a tag and children by key.
struct PeerNode {
  explicit PeerNode(std::u16string k) : key(std::move(k)) {}
  std::u16string key;
  std::shared_ptr<Object> tag;
  std::map<std::u16string, std::shared_ptr<PeerNode>, IcuLess> children;
};

// Leaves, one per key.
NodeArray Leaves(const std::vector<std::u16string>& keys) {
  NodeArray leaves;
  leaves.reserve(keys.size());
  for (const auto& key : keys) leaves.push_back(std::make_shared<cSortedTreeNode>(String(key)));
  return leaves;
}

std::vector<std::shared_ptr<PeerNode>> PeerLeaves(const std::vector<std::u16string>& keys) {
  std::vector<std::shared_ptr<PeerNode>> leaves;
  leaves.reserve(keys.size());
  for (const auto& key : keys) leaves.push_back(std::make_shared<PeerNode>(key));
  return leaves;
}

// --- Insert ----------------------------------------------------------------------

// The shape of an insert batch at size n: `nodes` nodes of n children each,
// and `per_node` new keys for each.
struct Batch {
  explicit Batch(std::size_t n)
      : nodes(std::max<std::size_t>(1, 4096 / n)),
        per_node(std::max<std::size_t>(1, std::min<std::size_t>(256, n / 64))) {}
  std::size_t nodes;
  std::size_t per_node;
  [[nodiscard]] std::int64_t Inserts() const { return static_cast<std::int64_t>(nodes * per_node); }
};

// The first n keys fill the nodes; the rest are the batch's new keys.
std::vector<std::u16string> InsertKeys(std::size_t n) {
  return RandomKeys(n + Batch(n).per_node, 2);
}

struct InsertFixture {
  NodeArray children;  // the first n fill the nodes, the rest are added
  std::vector<String> added;
  std::vector<std::shared_ptr<Korvane::SortedList>> lists;  // the nodes' children
};

InsertFixture MakeInsertFixture(std::size_t n) {
  const Batch batch(n);
  const auto keys = InsertKeys(n);
  InsertFixture f{Leaves(keys), {}, {}};
  f.added.assign(keys.begin() + static_cast<std::ptrdiff_t>(n), keys.end());
  const NodeArray filling(f.children.begin(), f.children.begin() + static_cast<std::ptrdiff_t>(n));
  for (std::size_t k = 0; k < batch.nodes; ++k) {
    auto node = std::make_shared<cSortedTreeNode>(String(u"parent"));
    node->set_nodes(filling);
    f.lists.push_back(node->items());  // the list keeps what the node holds
  }
  return f;
}

void InsertKorvane(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Batch batch(n);
  auto& f = Reused<InsertFixture>(n, [n] { return MakeInsertFixture(n); });
  HeapScope heap;
  for (auto _ : state) {
    for (std::size_t j = 0; j < batch.per_node; ++j) {
      for (auto& list : f.lists) list->Add(f.added[j], f.children[n + j]);
    }
    Untimed(state, heap, [&] {
      for (auto& list : f.lists) {
        for (const String& key : f.added) list->Remove(key);
      }
    });
  }
  ReportHeap(state, heap, batch.Inserts());
  state.SetItemsProcessed(state.iterations() * batch.Inserts());
}

struct InsertMapFixture {
  std::vector<std::u16string> keys;  // the first n fill the maps, the rest are added
  std::vector<std::shared_ptr<PeerNode>> children;
  std::vector<PeerNode> nodes;
};

InsertMapFixture MakeInsertMapFixture(std::size_t n) {
  const Batch batch(n);
  InsertMapFixture f{InsertKeys(n), {}, {}};
  f.children = PeerLeaves(f.keys);
  f.nodes.reserve(batch.nodes);
  for (std::size_t k = 0; k < batch.nodes; ++k) {
    f.nodes.emplace_back(u"parent");
    for (std::size_t i = 0; i < n; ++i) f.nodes.back().children.emplace(f.keys[i], f.children[i]);
  }
  return f;
}

void InsertStdMap(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const Batch batch(n);
  auto& f = Reused<InsertMapFixture>(n, [n] { return MakeInsertMapFixture(n); });
  HeapScope heap;
  for (auto _ : state) {
    for (std::size_t j = 0; j < batch.per_node; ++j) {
      for (auto& node : f.nodes) node.children.emplace(f.keys[n + j], f.children[n + j]);
    }
    Untimed(state, heap, [&] {
      for (auto& node : f.nodes) {
        for (std::size_t j = 0; j < batch.per_node; ++j) node.children.erase(f.keys[n + j]);
      }
    });
  }
  ReportHeap(state, heap, batch.Inserts());
  state.SetItemsProcessed(state.iterations() * batch.Inserts());
}

BENCHMARK(InsertKorvane)->Name("Insert/Korvane")->Arg(16)->Arg(1000)->Arg(100000)->Arg(1000000);
BENCHMARK(InsertStdMap)->Name("Insert/StdMap")->Arg(16)->Arg(1000)->Arg(100000)->Arg(1000000);

// --- Copy --------------------------------------------------------------------------

// Node i's parent is (i - 1) / kFanOut: the tree is filled level by level.
std::shared_ptr<cSortedTreeNode> BuildTree(const std::vector<std::u16string>& keys) {
  std::vector<std::shared_ptr<cSortedTreeNode>> nodes(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    nodes[i] = std::make_shared<cSortedTreeNode>(String(keys[i]));
    if (i != 0) nodes[(i - 1) / kFanOut]->items()->Add(String(keys[i]), nodes[i]);
  }
  return nodes[0];
}

void CopyKorvane(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  struct Source {
    std::shared_ptr<cSortedTreeNode> root;
  };
  const auto& source = Reused<Source>(n, [n] { return Source{BuildTree(RandomKeys(n, 1))}; }).root;
  HeapScope heap;
  for (auto _ : state) {
    auto copy = source->Copy();
    benchmark::DoNotOptimize(copy.get());
    Untimed(state, heap, [&] { copy.reset(); });
  }
  ReportHeap(state, heap);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// The peer's deep copy: the node's copy constructor copies the key, the tag
// and the map (sharing the children); each child is then made a copy of its
// own.
std::shared_ptr<PeerNode> DeepCopy(const PeerNode& source) {
  auto copy = std::make_shared<PeerNode>(source);
  for (auto& entry : copy->children) entry.second = DeepCopy(*entry.second);
  return copy;
}

std::shared_ptr<PeerNode> BuildPeerTree(const std::vector<std::u16string>& keys) {
  std::vector<std::shared_ptr<PeerNode>> nodes(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    nodes[i] = std::make_shared<PeerNode>(keys[i]);
    if (i != 0) nodes[(i - 1) / kFanOut]->children.emplace(keys[i], nodes[i]);
  }
  return nodes[0];
}

void CopyStdMapCopy(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  struct Source {
    std::shared_ptr<PeerNode> root;
  };
  const auto& source =
      Reused<Source>(n, [n] { return Source{BuildPeerTree(RandomKeys(n, 1))}; }).root;
  HeapScope heap;
  for (auto _ : state) {
    auto copy = DeepCopy(*source);
    benchmark::DoNotOptimize(copy.get());
    Untimed(state, heap, [&] { copy.reset(); });
  }
  ReportHeap(state, heap);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

void CopyStdMapRebuild(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto& keys = Reused<std::vector<std::u16string>>(n, [n] { return RandomKeys(n, 1); });
  std::vector<PeerNode*> nodes(n);
  HeapScope heap;
  for (auto _ : state) {
    auto root = std::make_shared<PeerNode>(keys[0]);
    nodes[0] = root.get();
    for (std::size_t i = 1; i < n; ++i) {
      auto node = std::make_shared<PeerNode>(keys[i]);
      nodes[i] = node.get();
      nodes[(i - 1) / kFanOut]->children.emplace(keys[i], std::move(node));
    }
    benchmark::DoNotOptimize(root.get());
    Untimed(state, heap, [&] { root.reset(); });
  }
  ReportHeap(state, heap);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

BENCHMARK(CopyKorvane)
    ->Name("Copy/Korvane")
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CopyStdMapCopy)
    ->Name("Copy/StdMapCopy")
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CopyStdMapRebuild)
    ->Name("Copy/StdMapRebuild")
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// --- SetNodes ----------------------------------------------------------------------

void SetNodesKorvane(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto& children = Reused<NodeArray>(n, [n] { return Leaves(RandomKeys(n, 3)); });
  HeapScope heap;
  for (auto _ : state) {
    std::shared_ptr<cSortedTreeNode> node;
    Untimed(state, heap, [&] { node = std::make_shared<cSortedTreeNode>(String(u"parent")); });
    node->set_nodes(children);
    benchmark::DoNotOptimize(node.get());
    Untimed(state, heap, [&] { node.reset(); });
  }
  ReportHeap(state, heap);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

void SetNodesStdMap(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  struct Peers {
    std::vector<std::u16string> keys;
    std::vector<std::shared_ptr<PeerNode>> children;
  };
  const auto& peers = Reused<Peers>(n, [n] {
    auto keys = RandomKeys(n, 3);
    auto children = PeerLeaves(keys);
    return Peers{std::move(keys), std::move(children)};
  });
  const auto& keys = peers.keys;
  const auto& children = peers.children;
  HeapScope heap;
  for (auto _ : state) {
    std::unique_ptr<PeerNode> node;
    Untimed(state, heap, [&] { node = std::make_unique<PeerNode>(u"parent"); });
    for (std::size_t i = 0; i < n; ++i) node->children.emplace(keys[i], children[i]);
    benchmark::DoNotOptimize(node.get());
    Untimed(state, heap, [&] { node.reset(); });
  }
  ReportHeap(state, heap);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

BENCHMARK(SetNodesKorvane)->Name("SetNodes/Korvane")->Arg(1000)->Arg(1000000);
BENCHMARK(SetNodesStdMap)->Name("SetNodes/StdMap")->Arg(1000)->Arg(1000000);

// --- GetNodes ----------------------------------------------------------------------

void GetNodesKorvane(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto node = std::make_shared<cSortedTreeNode>(String(u"parent"));
  node->set_nodes(Leaves(RandomKeys(n, 4)));
  const HeapScope heap;
  for (auto _ : state) {
    NodeArray children = node->get_nodes();
    benchmark::DoNotOptimize(children.data());
  }
  ReportHeap(state, heap);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

void GetNodesStdMap(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto keys = RandomKeys(n, 4);
  const auto leaves = PeerLeaves(keys);
  PeerNode node(u"parent");
  for (std::size_t i = 0; i < n; ++i) node.children.emplace(keys[i], leaves[i]);
  const HeapScope heap;
  for (auto _ : state) {
    std::vector<std::shared_ptr<PeerNode>> children;
    children.reserve(node.children.size());
    for (const auto& entry : node.children) children.push_back(entry.second);
    benchmark::DoNotOptimize(children.data());
  }
  ReportHeap(state, heap);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

BENCHMARK(GetNodesKorvane)->Name("GetNodes/Korvane")->Arg(16)->Arg(1000);
BENCHMARK(GetNodesStdMap)->Name("GetNodes/StdMap")->Arg(16)->Arg(1000);

// --- memory ------------------------------------------------------------------------

constexpr char16_t kLeafKey[] = u"Kx7Qm2Za9Lp4";
static_assert(sizeof kLeafKey == (kKeyLength + 1) * sizeof(char16_t));

// A leaf and its own key, as the constructor makes them.
void LeafFootprint(benchmark::State& state) {
  Korvane::bench::MeasureFootprint(
      state, [] { return std::make_shared<cSortedTreeNode>(String(kLeafKey)); });
}

// A leaf as Copy makes it from a leaf (the copy shares the source's key).
void CopiedLeafFootprint(benchmark::State& state) {
  const auto source = std::make_shared<cSortedTreeNode>(String(kLeafKey));
  Korvane::bench::MeasureFootprint(state, [&] { return source->Copy(); });
}

BENCHMARK(LeafFootprint)->Name("Memory/TreeLeaf/constructor");
BENCHMARK(CopiedLeafFootprint)->Name("Memory/TreeLeaf/copy");

}  // namespace
