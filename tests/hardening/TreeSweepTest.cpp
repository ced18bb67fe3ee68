// The sweep through the sorted tree and its list: node construction, Copy,
// set_nodes, get_nodes, inserts into a large list, and the release of a
// deep tree while every allocation fails.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "Korvane/SortedTreeNode.h"
#include "Korvane/runtime/SortedList.h"
#include "Sweep.h"

namespace Korvane {
namespace {

using testing::Refuse;
using testing::RefuseAllocations;
using testing::Sweep;
using testing::SweepCase;

using NodePtr = std::shared_ptr<cSortedTreeNode>;

NodePtr Node(const String& key) { return std::make_shared<cSortedTreeNode>(key); }

// "k0007" for 7: keys that sort as their numbers do.
std::u16string Int32ToKey(int i) {
  std::u16string key = u"k0000";
  for (std::size_t at = key.size(); i > 0 && at > 1; i /= 10) {
    key[--at] = static_cast<char16_t>(u'0' + i % 10);
  }
  return key;
}

// Keys of the node and all below it, in order, as "key(child child)".
std::string Dump(const cSortedTreeNode& node) {
  std::string out = node.get_key().ToUtf8();
  const auto children = node.get_nodes();
  if (children.empty()) return out;
  out += '(';
  for (const auto& child : children) out += (child ? Dump(*child) : "(absent)") + " ";
  return out + ')';
}

struct Tree {
  NodePtr root = Node(u"root");
  NodePtr result;
  cSortedTreeNode::NodeArray array;
  cSortedTreeNode::NodeArray got;
};

std::unique_ptr<Tree> MakeTree() {
  auto t = std::make_unique<Tree>();
  for (const char16_t* key : {u"pear", u"apple", u"\u00E9clair", u"Banana", u"fig"}) {
    NodePtr child = Node(key);
    child->set_nodes({Node(u"x"), Node(u"y")});
    t->root->items()->Add(String(key), child);
  }
  for (int i = 0; i < 20; ++i) t->array.push_back(Node(String(Int32ToKey(i))));
  return t;
}

std::string TreeState(Tree& t) {
  std::string out = Dump(*t.root) + " | " + (t.result ? Dump(*t.result) : "(none)") + " | ";
  for (const auto& n : t.got) out += n->get_key().ToUtf8() + " ";
  return out;
}

TEST(AllocationSweep, TreeNodeConstruction) {
  struct Holder {
    std::optional<cSortedTreeNode> node;
  };
  Sweep(SweepCase<Holder>{[] { return std::make_unique<Holder>(); },
                          [](Holder& h) { h.node.emplace(String(u"key")); },
                          [](Holder& h) { return h.node ? Dump(*h.node) : "none"; }});
}

TEST(AllocationSweep, TreeCopy) {
  Sweep(SweepCase<Tree>{MakeTree, [](Tree& t) { t.result = t.root->Copy(); }, TreeState});
}

TEST(AllocationSweep, TreeSetNodes) {
  Sweep(SweepCase<Tree>{MakeTree, [](Tree& t) { t.root->set_nodes(t.array); }, TreeState});
}

TEST(AllocationSweep, TreeGetNodes) {
  Sweep(SweepCase<Tree>{MakeTree, [](Tree& t) { t.got = t.root->get_nodes(); }, TreeState});
}

TEST(AllocationSweep, InsertIntoALargeList) {
  struct Large {
    std::shared_ptr<SortedList> list;
  };
  auto make = [] {
    auto l = std::make_unique<Large>();
    l->list = SortedList::Synchronized(std::make_shared<SortedList>());
    for (int i = 0; i < 10000; i += 2) l->list->Add(String(Int32ToKey(i)), nullptr);
    return l;
  };
  auto state = [](Large& l) {
    return std::to_string(l.list->Count()) + " " + l.list->GetKey(0).ToUtf8() + " " +
           (l.list->ContainsKey(String(Int32ToKey(5001))) ? "added" : "absent");
  };
  Sweep(SweepCase<Large>{make, [](Large& l) { l.list->Add(String(Int32ToKey(5001)), nullptr); },
                         state});
}

// Far past what one level of recursion per node could take on any stack,
// ThreadSanitizer's included.
constexpr int kDeepTree = 100'000;

TEST(AllocationSweep, DeepTreeReleasedWhileEveryAllocationFails) {
  NodePtr top = Node(u"0");
  cSortedTreeNode* bottom = top.get();
  for (int i = 1; i < kDeepTree; ++i) {
    NodePtr next = Node(u"n");
    bottom->items()->Add(u"n", next);
    bottom = next.get();
  }
  {
    // Every allocation from the first one on is refused while the chain goes.
    RefuseAllocations refuse(1, Refuse::kTheKthAndLater);
    top.reset();
  }
  SUCCEED() << "released without overflowing the stack";
}

}  // namespace
}  // namespace Korvane
