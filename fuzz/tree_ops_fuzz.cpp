// Sorted tree nodes under random sequences of operations, against a model.
//
// A small pool of nodes, each with a key and a tag, and the children
// collections they hold. Operations: adds through items() (duplicate and
// collation-equal keys, keys other than the child's own, absent values and
// values that are not nodes), Remove, RemoveAt, Clear, set_nodes (absent
// elements and clashing keys included), set_key on nodes already filed,
// collections shared between nodes or replaced (plain, synchronised,
// absent), cycles, get_nodes and Copy. Every collection is checked after
// every step against a model ordered by ICU ucol_strcoll with the
// collation the lists use (the process locale's, tertiary strength,
// normalisation on); every error's kind is predicted; each Copy either
// raises a predicted error or equals its source, node for node.
//
// Rules for values a collection holds that are not nodes: get_nodes gives
// an absent element for an absent value and raises ArgumentException for
// any other value that is not a node; Copy raises NullReferenceException
// for an absent value (it copies each child) and ArgumentException for
// other values that are not nodes.
#include <unicode/ucol.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "FuzzInput.h"
#include "Korvane/SortedTreeNode.h"
#include "Korvane/runtime/Exception.h"
#include "Korvane/runtime/SortedList.h"
#include "Korvane/runtime/String.h"
#include "runtime/Collation.h"

namespace {

using Korvane::cSortedTreeNode;
using Korvane::Object;
using Korvane::SortedList;
using Korvane::String;

constexpr std::size_t kNodes = 6;

// Pieces of keys: case pairs, a precomposed letter and its decomposed
// form (collation-equal), letters with expansions, punctuation, digits.
const std::u16string kPieces[] = {u"a",  u"A",      u"b",  u"B",      u"\u00E9", u"e\u0301",
                                  u"e",  u"\u00E4", u"ae", u"-",      u"1",      u"10",
                                  u"ch", u"\u00DF", u"ss", u"\u212B", u"\u00C5", u""};

UCollator* Collator() {
  static UCollator* collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* c = ucol_open(Korvane::detail::CollationLocaleFromEnvironment().c_str(), &status);
    ucol_setAttribute(c, UCOL_STRENGTH, UCOL_TERTIARY, &status);
    ucol_setAttribute(c, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    if (U_FAILURE(status)) std::abort();
    return c;
  }();
  return collator;
}

int Order(const std::u16string& a, const std::u16string& b) {
  const UCollationResult r = ucol_strcoll(
      Collator(), reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
      reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()));
  return r == UCOL_LESS ? -1 : (r == UCOL_EQUAL ? 0 : 1);
}

// What a model collection holds under a key.
struct Value {
  enum Kind { kNode, kAbsent, kOther } kind = kAbsent;
  std::size_t node = 0;  // for kNode: the pool index
};

struct Entry {
  std::u16string key;
  Value value;
};

using ModelList = std::vector<Entry>;  // in collation order, no two keys equal

struct World {
  std::shared_ptr<cSortedTreeNode> nodes[kNodes];
  std::u16string keys[kNodes];
  std::shared_ptr<Object> tags[kNodes];
  // The collection each node holds (absent allowed), and the model of every
  // collection by address. `kept` holds every collection ever modelled for
  // the whole run: a collection freed by a replacement could otherwise be
  // reused at the same address by a new one, which would inherit a stale
  // model.
  std::shared_ptr<SortedList> lists[kNodes];
  std::map<const SortedList*, ModelList> models;
  std::vector<std::shared_ptr<SortedList>> kept;

  // Starts modelling `list` (empty) unless it is modelled already.
  void Track(const std::shared_ptr<SortedList>& list) {
    if (list && models.emplace(list.get(), ModelList{}).second) kept.push_back(list);
  }
  std::shared_ptr<Object> other = std::make_shared<Object>();
};

// Files `e` in `list`; false (and no change) when an equal key is there.
bool ModelAdd(ModelList& list, Entry e) {
  auto at = list.begin();
  while (at != list.end() && Order(at->key, e.key) < 0) ++at;
  if (at != list.end() && Order(at->key, e.key) == 0) return false;
  list.insert(at, std::move(e));
  return true;
}

std::optional<std::size_t> ModelFind(const ModelList& list, const std::u16string& key) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (Order(list[i].key, key) == 0) return i;
  }
  return std::nullopt;
}

void CheckList(const World& w, const SortedList& list) {
  const ModelList& model = w.models.at(&list);
  const std::vector<SortedList::Entry> real = list.Snapshot();
  if (real.size() != model.size() || list.Count() != static_cast<std::int32_t>(model.size())) {
    std::abort();
  }
  for (std::size_t i = 0; i < model.size(); ++i) {
    if (real[i].key.View() != model[i].key) std::abort();
    const Object* expected = model[i].value.kind == Value::kNode
                                 ? w.nodes[model[i].value.node].get()
                             : model[i].value.kind == Value::kOther ? w.other.get()
                                                                    : nullptr;
    if (real[i].value.get() != expected) std::abort();
  }
}

void CheckAll(const World& w) {
  for (std::size_t i = 0; i < kNodes; ++i) {
    if (w.nodes[i]->get_key().View() != w.keys[i]) std::abort();
    if (w.nodes[i]->get_tag() != w.tags[i]) std::abort();
    if (w.nodes[i]->items() != w.lists[i]) std::abort();
    if (w.lists[i]) CheckList(w, *w.lists[i]);
  }
}

enum class Kind { kNone, kArgument, kNullReference };

template <class F>
Kind Run(F&& f) {
  try {
    f();
  } catch (const Korvane::ArgumentException&) {
    return Kind::kArgument;
  } catch (const Korvane::NullReferenceException&) {
    return Kind::kNullReference;
  }
  return Kind::kNone;
}

// The faults Copy of node `n` must meet, collected over everything it
// reaches; `path` holds the nodes from the root down.
void CopyFaults(const World& w, std::size_t n, std::vector<std::size_t>& path,
                std::set<Kind>& faults) {
  if (!w.lists[n]) {
    faults.insert(Kind::kNullReference);
    return;
  }
  path.push_back(n);
  const ModelList& children = w.models.at(w.lists[n].get());
  std::vector<std::u16string> current;
  for (const Entry& e : children) {
    if (e.value.kind == Value::kAbsent) {
      faults.insert(Kind::kNullReference);
    } else if (e.value.kind == Value::kOther) {
      faults.insert(Kind::kArgument);
    } else if (std::find(path.begin(), path.end(), e.value.node) != path.end()) {
      faults.insert(Kind::kArgument);  // a cycle
    } else {
      current.push_back(w.keys[e.value.node]);
      CopyFaults(w, e.value.node, path, faults);
    }
  }
  for (std::size_t i = 0; i < current.size(); ++i) {
    for (std::size_t j = i + 1; j < current.size(); ++j) {
      if (Order(current[i], current[j]) == 0) faults.insert(Kind::kArgument);
    }
  }
  path.pop_back();
}

// A copy equals node `n`: new nodes, same keys and tags, children filed
// under their current keys in collation order, each equal to its source.
void CheckCopy(const World& w, std::size_t n, const cSortedTreeNode& copy) {
  for (const auto& original : w.nodes) {
    if (original.get() == &copy) std::abort();
  }
  if (copy.get_key().View() != w.keys[n] || copy.get_tag() != w.tags[n]) std::abort();
  std::vector<std::size_t> children;
  for (const Entry& e : w.models.at(w.lists[n].get())) children.push_back(e.value.node);
  std::sort(children.begin(), children.end(),
            [&](std::size_t a, std::size_t b) { return Order(w.keys[a], w.keys[b]) < 0; });
  const auto list = copy.items();
  if (!list || !list->IsSynchronized()) std::abort();
  const std::vector<SortedList::Entry> entries = list->Snapshot();
  if (entries.size() != children.size()) std::abort();
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (entries[i].key.View() != w.keys[children[i]]) std::abort();
    const auto* child = dynamic_cast<const cSortedTreeNode*>(entries[i].value.get());
    if (child == nullptr) std::abort();
    CheckCopy(w, children[i], *child);
  }
}

// The shared reads, with a node of the pool and a key built from pieces.
class TreeInput : public fuzz::Input {
 public:
  using fuzz::Input::Input;
  std::size_t Node() { return Byte() % kNodes; }
  std::u16string Key() {
    const std::uint8_t b = Byte();
    std::u16string key = kPieces[b % std::size(kPieces)];
    if (b & 0x80) key += kPieces[Byte() % std::size(kPieces)];
    return key;
  }
};

void Add(World& w, std::size_t a, std::u16string key, Value v) {
  if (!w.lists[a]) return;
  std::shared_ptr<Object> value = v.kind == Value::kNode    ? w.nodes[v.node]
                                  : v.kind == Value::kOther ? w.other
                                                            : nullptr;
  const Kind got = Run([&] { w.lists[a]->Add(String(key), value); });
  const bool added = ModelAdd(w.models.at(w.lists[a].get()), Entry{std::move(key), v});
  if (got != (added ? Kind::kNone : Kind::kArgument)) std::abort();
}

void SetNodes(World& w, std::size_t a, TreeInput& in) {
  const std::size_t count = in.Byte() % 5;
  cSortedTreeNode::NodeArray array;
  std::vector<std::optional<std::size_t>> picks;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = in.Byte();
    picks.push_back(b % 8 < kNodes ? std::optional<std::size_t>(b % 8) : std::nullopt);
    array.push_back(picks.back() ? w.nodes[*picks.back()] : nullptr);
  }
  Kind expected = w.lists[a] ? Kind::kNone : Kind::kNullReference;
  ModelList next;
  for (std::size_t i = 0; expected == Kind::kNone && i < picks.size(); ++i) {
    if (!picks[i]) {
      expected = Kind::kNullReference;
    } else if (!ModelAdd(next, Entry{w.keys[*picks[i]], Value{Value::kNode, *picks[i]}})) {
      expected = Kind::kArgument;
    }
  }
  if (Run([&] { w.nodes[a]->set_nodes(array); }) != expected) std::abort();
  if (expected == Kind::kNone) w.models.at(w.lists[a].get()) = std::move(next);
}

void Replace(World& w, std::size_t a, std::shared_ptr<SortedList> list) {
  w.Track(list);
  w.nodes[a]->items(list);
  w.lists[a] = std::move(list);
}

void GetNodes(const World& w, std::size_t a) {
  cSortedTreeNode::NodeArray got;
  const Kind kind = Run([&] { got = w.nodes[a]->get_nodes(); });
  if (!w.lists[a]) {
    if (kind != Kind::kNullReference) std::abort();
    return;
  }
  const ModelList& model = w.models.at(w.lists[a].get());
  const bool other = std::any_of(model.begin(), model.end(),
                                 [](const Entry& e) { return e.value.kind == Value::kOther; });
  if (kind != (other ? Kind::kArgument : Kind::kNone)) std::abort();
  if (other) return;
  if (got.size() != model.size()) std::abort();
  for (std::size_t i = 0; i < model.size(); ++i) {
    const cSortedTreeNode* expected =
        model[i].value.kind == Value::kNode ? w.nodes[model[i].value.node].get() : nullptr;
    if (got[i].get() != expected) std::abort();
  }
}

void Copy(const World& w, std::size_t a) {
  std::set<Kind> faults;
  std::vector<std::size_t> path;
  CopyFaults(w, a, path, faults);
  std::shared_ptr<cSortedTreeNode> copy;
  const Kind kind = Run([&] { copy = w.nodes[a]->Copy(); });
  if (faults.empty()) {
    if (kind != Kind::kNone || !copy) std::abort();
    CheckCopy(w, a, *copy);
  } else if (faults.count(kind) == 0) {
    std::abort();
  }
}

void Step(World& w, TreeInput& in) {
  const std::uint8_t op = in.Byte();
  const std::size_t a = in.Node();
  switch (op % 14) {
    case 0: {
      std::u16string key = in.Key();  // before the node: the order the corpus was made in
      const std::size_t b = in.Node();
      Add(w, a, std::move(key), Value{Value::kNode, b});
      break;
    }
    case 1: {
      const std::size_t b = in.Node();
      Add(w, a, w.keys[b], Value{Value::kNode, b});
      break;
    }
    case 2:
      Add(w, a, in.Key(), Value{Value::kAbsent, 0});
      break;
    case 3:
      Add(w, a, in.Key(), Value{Value::kOther, 0});
      break;
    case 4:
      if (w.lists[a]) {
        const std::u16string key = in.Key();
        ModelList& model = w.models.at(w.lists[a].get());
        const auto at = ModelFind(model, key);
        if (w.lists[a]->Remove(String(key)) != at.has_value()) std::abort();
        if (at) model.erase(model.begin() + static_cast<std::ptrdiff_t>(*at));
      }
      break;
    case 5:
      if (w.lists[a]) {
        ModelList& model = w.models.at(w.lists[a].get());
        if (!model.empty()) {
          const std::size_t at = in.Byte() % model.size();
          w.lists[a]->RemoveAt(static_cast<std::int32_t>(at));
          model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
        }
      }
      break;
    case 6:
      if (w.lists[a]) {
        w.lists[a]->Clear();
        w.models.at(w.lists[a].get()).clear();
      }
      break;
    case 7:
      SetNodes(w, a, in);
      break;
    case 8:
      w.keys[a] = in.Key();
      w.nodes[a]->set_key(String(w.keys[a]));
      break;
    case 9:
      Replace(w, a, w.lists[in.Node()]);  // shared with another node (absent too)
      break;
    case 10: {
      const std::uint8_t b = in.Byte();
      auto plain = std::make_shared<SortedList>();
      Replace(w, a, b % 3 == 0 ? nullptr : (b % 3 == 1 ? plain : SortedList::Synchronized(plain)));
      break;
    }
    case 11:
      w.tags[a] = (in.Byte() & 1) != 0 ? w.other : nullptr;
      w.nodes[a]->set_tag(w.tags[a]);
      break;
    case 12:
      GetNodes(w, a);
      break;
    default:
      Copy(w, a);
      break;
  }
  CheckAll(w);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 2048) return 0;
  TreeInput in(data, size);
  World w;
  for (std::size_t i = 0; i < kNodes; ++i) {
    w.keys[i] = in.Key();
    w.nodes[i] = std::make_shared<cSortedTreeNode>(String(w.keys[i]));
    w.lists[i] = w.nodes[i]->items();
    w.Track(w.lists[i]);
  }
  for (int steps = 0; steps < 48 && !in.Empty(); ++steps) Step(w, in);
  CheckAll(w);
  // Children point at each other (cycles too): clear every collection so
  // the pool frees.
  for (const auto& list : w.kept) list->Clear();
  return 0;
}
