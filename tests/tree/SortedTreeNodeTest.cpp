#include "Korvane/SortedTreeNode.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <typeinfo>

#include "HangGuard.h"
#include "Korvane/runtime/Exception.h"
#include "TreeTestSupport.h"

namespace Korvane {
namespace {

using testing::ChildKeys;
using testing::KeysOf;
using testing::Node;
using testing::NodePtr;

class SortedTreeNodeTest : public ::testing::Test {
 protected:
  testing::RootCollation root_collation_;
};

TEST_F(SortedTreeNodeTest, ConstructorsSetKeyTagAndAnEmptySerialisedCollection) {
  const auto tag = std::make_shared<Object>();
  const NodePtr nodes[] = {std::make_shared<cSortedTreeNode>(),
                           std::make_shared<cSortedTreeNode>(u"k"),
                           std::make_shared<cSortedTreeNode>(u"k", tag)};
  const String keys[] = {u"", u"k", u"k"};
  const std::shared_ptr<Object> tags[] = {nullptr, nullptr, tag};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(nodes[i]->get_key(), keys[i]);
    EXPECT_FALSE(nodes[i]->get_key().IsNull());
    EXPECT_EQ(nodes[i]->get_tag(), tags[i]);
    EXPECT_TRUE(nodes[i]->get_nodes().empty());
    ASSERT_NE(nodes[i]->items(), nullptr);
    EXPECT_TRUE(nodes[i]->items()->IsSynchronized());
  }
  EXPECT_NE(nodes[1]->items(), nodes[2]->items());  // each its own collection
}

TEST_F(SortedTreeNodeTest, AbsentKeyRaisesAndKeepsTheOldKey) {
  EXPECT_THROW(cSortedTreeNode{String()}, ArgumentNullException);
  EXPECT_THROW((cSortedTreeNode{String(), std::make_shared<Object>()}), ArgumentNullException);
  const auto node = Node(u"old");
  EXPECT_THROW(node->set_key(String()), ArgumentNullException);
  EXPECT_EQ(node->get_key(), String(u"old"));
  node->set_key(u"new");
  EXPECT_EQ(node->get_key(), String(u"new"));
}

TEST_F(SortedTreeNodeTest, SetNodesFilesEachUnderItsOwnKeyInKeyOrder) {
  const auto parent = Node(u"p");
  const auto beta = Node(u"beta"), alpha = Node(u"alpha"), gamma = Node(u"gamma");
  const auto upper = Node(u"Alpha");  // differs only in case: a key of its own
  parent->set_nodes({beta, alpha, gamma, upper});
  const auto nodes = parent->get_nodes();
  EXPECT_EQ(nodes, (cSortedTreeNode::NodeArray{alpha, upper, beta, gamma}));
  // A new array each time; changing one does not change the children.
  auto changed = parent->get_nodes();
  changed.clear();
  EXPECT_EQ(parent->get_nodes(), nodes);
  // A later set_nodes replaces every child.
  parent->set_nodes({gamma});
  EXPECT_EQ(parent->get_nodes(), (cSortedTreeNode::NodeArray{gamma}));
}

TEST_F(SortedTreeNodeTest, FailedSetNodesLeavesTheChildrenExactlyAsTheyWere) {
  struct Row {
    const char* name;
    std::vector<const char16_t*> keys;  // nullptr stands for an absent element
    bool null_reference;                // else ArgumentException
  };
  const Row rows[] = {
      {"equal keys", {u"alpha", u"beta", u"alpha"}, false},
      {"absent element", {u"alpha", nullptr, u"beta"}, true},
      // In array order the clash comes first, then the absent element.
      {"clash before absent", {u"alpha", u"alpha", nullptr}, false},
      {"absent before clash", {nullptr, u"alpha", u"alpha"}, true},
      {"keys the collation finds equal", {u"ab", u"a\u00ADb"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto parent = Node(u"p");
    const auto old = Node(u"old"), other = Node(u"other");
    parent->set_nodes({other, old});
    const auto before = parent->get_nodes();
    cSortedTreeNode::NodeArray array;
    for (const char16_t* key : row.keys) array.push_back(key ? Node(key) : nullptr);
    if (row.null_reference) {
      EXPECT_THROW(parent->set_nodes(array), NullReferenceException);
    } else {
      EXPECT_THROW(parent->set_nodes(array), ArgumentException);
    }
    EXPECT_EQ(parent->get_nodes(), before);
    EXPECT_EQ(parent->items()->Count(), 2);
  }
}

TEST_F(SortedTreeNodeTest, AbsentCollectionMakesChildrenOperationsRaise) {
  const auto parent = Node(u"p", std::make_shared<Object>());
  parent->items(nullptr);
  EXPECT_EQ(parent->items(), nullptr);
  EXPECT_THROW((void)parent->get_nodes(), NullReferenceException);
  EXPECT_THROW(parent->set_nodes({Node(u"a")}), NullReferenceException);
  EXPECT_THROW((void)parent->Copy(), NullReferenceException);
  EXPECT_EQ(parent->get_key(), String(u"p"));  // the rest of the node still works
  // Below the top too: a child without a collection fails its parent's copy.
  const auto grandparent = Node(u"g");
  grandparent->set_nodes({parent});
  EXPECT_THROW((void)grandparent->Copy(), NullReferenceException);
}

TEST_F(SortedTreeNodeTest, ItemsIsSharedNotCopiedNotWrapped) {
  const auto a = Node(u"a"), b = Node(u"b");
  a->items(b->items());
  b->items()->Add(u"x", Node(u"x"));
  EXPECT_EQ(ChildKeys(*a), std::vector<String>{u"x"});
  a->set_nodes({Node(u"y")});
  EXPECT_EQ(ChildKeys(*b), std::vector<String>{u"y"});

  const auto plain = std::make_shared<SortedList>();
  a->items(plain);
  EXPECT_EQ(a->items(), plain);
  EXPECT_FALSE(a->items()->IsSynchronized());
  a->set_nodes({Node(u"z"), Node(u"m")});
  EXPECT_EQ(plain->GetKeyList(), (std::vector<String>{u"m", u"z"}));
  EXPECT_TRUE(a->Copy()->items()->IsSynchronized());  // copies get serialised collections
}

// A copied node without children makes its collection when first asked for
// it: one serialised collection from then on, of the collation the process
// locale had when the copy was made, that changes the node and its copies
// like any other.
TEST_F(SortedTreeNodeTest, CopiedLeafGetsItsCollectionOnFirstUse) {
  const auto root = Node(u"root");
  root->set_nodes({Node(u"a"), Node(u"b"), Node(u"c")});
  testing::ScopedLocale swedish("sv_SE.UTF-8");  // orders "z" before "\u00E4"; root after
  const auto leaves = root->Copy()->get_nodes();
  ASSERT_EQ(leaves.size(), 3U);

  const auto items = leaves[0]->items();
  ASSERT_NE(items, nullptr);
  EXPECT_TRUE(items->IsSynchronized());
  EXPECT_EQ(leaves[0]->items(), items);
  EXPECT_NE(leaves[1]->items(), items);
  items->Add(u"z", Node(u"z"));
  items->Add(u"\u00E4", Node(u"\u00E4"));
  EXPECT_EQ(ChildKeys(*leaves[0]), (std::vector<String>{u"z", u"\u00E4"}));
  EXPECT_EQ(ChildKeys(*leaves[0]->Copy()), (std::vector<String>{u"z", u"\u00E4"}));

  // A copy of a copied leaf is one too; set_nodes fills it.
  const auto again = leaves[1]->Copy();
  EXPECT_TRUE(again->get_nodes().empty());
  again->set_nodes({Node(u"z"), Node(u"\u00E4")});
  EXPECT_EQ(ChildKeys(*again), (std::vector<String>{u"z", u"\u00E4"}));
  EXPECT_TRUE(leaves[1]->get_nodes().empty());

  // Taking the collection away before it was made leaves none to make.
  leaves[2]->items(nullptr);
  EXPECT_EQ(leaves[2]->items(), nullptr);
  EXPECT_THROW((void)leaves[2]->get_nodes(), NullReferenceException);
  EXPECT_THROW((void)leaves[2]->Copy(), NullReferenceException);
}

// A child that, when let go, records how many children its parent has then.
class ChildCountingOnRelease final : public cSortedTreeNode {
 public:
  ChildCountingOnRelease(std::weak_ptr<cSortedTreeNode> parent,
                         std::shared_ptr<std::atomic<int>> seen)
      : cSortedTreeNode(u"counting"), parent_(std::move(parent)), seen_(std::move(seen)) {}
  ~ChildCountingOnRelease() override {
    if (const auto parent = parent_.lock()) seen_->store(parent->items()->Count());
  }

 private:
  std::weak_ptr<cSortedTreeNode> parent_;
  std::shared_ptr<std::atomic<int>> seen_;
};

// set_nodes lets go of the children it replaces after the swap and outside
// any lock, whatever collection the node was given: a child whose destructor
// reads its parent sees the new children and does not deadlock. A hang
// fails the row.
TEST_F(SortedTreeNodeTest, ReplacedChildrenAreReleasedOutsideTheCollectionsLock) {
  struct Row {
    const char* name;
    std::shared_ptr<SortedList> (*collection)();
  };
  const Row rows[] = {
      {"its own", [] { return cSortedTreeNode().items(); }},
      {"a wrapped plain list",
       [] { return SortedList::Synchronized(std::make_shared<SortedList>()); }},
      {"a plain list", [] { return std::make_shared<SortedList>(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto parent = Node(u"p");
    parent->items(row.collection());
    const auto seen = std::make_shared<std::atomic<int>>(-1);
    parent->set_nodes({std::make_shared<ChildCountingOnRelease>(parent, seen), Node(u"kept")});
    // Stuck on the collection's lock, the body is left behind: it owns what it uses.
    if (!testing::FinishesWithin(std::chrono::seconds(5), [parent] {
          parent->set_nodes({Node(u"x"), Node(u"y"), Node(u"z")});
        })) {
      ADD_FAILURE() << "replacing a child that reads its parent did not finish";
      continue;
    }
    EXPECT_EQ(seen->load(), 3);
    EXPECT_EQ(ChildKeys(*parent), (std::vector<String>{u"x", u"y", u"z"}));
  }
}

// A value that is not a node is refused by get_nodes and Copy alike; an
// absent child is listed as absent by get_nodes (it copies the values as
// they are) and makes Copy raise the null-reference error (it copies each
// child).
struct StrayValueRow {
  const char* name;
  std::shared_ptr<Object> (*value)();
  bool listed;  // get_nodes gives it in place
  void (*copy_raises)(const cSortedTreeNode&);
};
const StrayValueRow kStrayValues[] = {
    {"an object that is not a node", [] { return std::make_shared<Object>(); }, false,
     [](const cSortedTreeNode& n) { EXPECT_THROW((void)n.Copy(), ArgumentException); }},
    {"an absent child", []() -> std::shared_ptr<Object> { return nullptr; }, true,
     [](const cSortedTreeNode& n) { EXPECT_THROW((void)n.Copy(), NullReferenceException); }},
};

TEST_F(SortedTreeNodeTest, ValuesThatAreNotNodesAreRefused) {
  for (const auto& row : kStrayValues) {
    SCOPED_TRACE(row.name);
    const auto value = row.value();
    const auto parent = Node(u"p");
    parent->items()->Add(u"b", Node(u"b"));
    parent->items()->Add(u"stray", value);
    parent->items()->Add(u"z", Node(u"z"));
    if (row.listed) {
      const auto nodes = parent->get_nodes();
      EXPECT_EQ(KeysOf(nodes), (std::vector<String>{u"b", String(), u"z"}));
    } else {
      EXPECT_THROW((void)parent->get_nodes(), ArgumentException);
    }
    row.copy_raises(*parent);
    EXPECT_EQ(parent->items()->Count(), 3);
  }
}

// A stray value among real nodes one level down: Copy looks ahead at a
// collection's values before walking them, and must look only at nodes
// (an absent value or a plain Object has no node fields to look at).
TEST_F(SortedTreeNodeTest, ValuesThatAreNotNodesAreRefusedBesideNodesBelowTheTop) {
  for (const auto& row : kStrayValues) {
    SCOPED_TRACE(row.name);
    const auto value = row.value();
    const auto root = Node(u"root");
    const auto child = Node(u"child");
    child->set_nodes({Node(u"a"), Node(u"z")});
    child->items()->Add(u"m", value);
    root->set_nodes({child, Node(u"sibling")});
    row.copy_raises(*root);
    EXPECT_EQ(child->items()->GetKeyList(), (std::vector<String>{u"a", u"m", u"z"}));
    EXPECT_EQ(child->items()->GetByIndex(1), value);
    EXPECT_EQ(ChildKeys(*root), (std::vector<String>{u"child", u"sibling"}));
  }
}

TEST_F(SortedTreeNodeTest, CopyMakesNewNodesWithTheSameKeysAndTags) {
  const auto tag0 = std::make_shared<Object>(), tag1 = std::make_shared<Object>();
  const auto root = Node(u"root", tag0);
  const auto a = Node(u"a", tag1), b = Node(u"b"), a1 = Node(u"a1", tag0);
  root->set_nodes({b, a});
  a->set_nodes({a1});

  const auto copy = root->Copy();
  ASSERT_NE(copy, root);
  EXPECT_EQ(copy->get_key(), String(u"root"));
  EXPECT_EQ(copy->get_tag(), tag0);
  const auto level1 = copy->get_nodes();
  ASSERT_EQ(KeysOf(level1), (std::vector<String>{u"a", u"b"}));
  EXPECT_NE(level1[0], a);
  EXPECT_NE(level1[1], b);
  EXPECT_EQ(level1[0]->get_tag(), tag1);
  EXPECT_EQ(level1[1]->get_tag(), nullptr);
  const auto level2 = level1[0]->get_nodes();
  ASSERT_EQ(KeysOf(level2), std::vector<String>{u"a1"});
  EXPECT_NE(level2[0], a1);
  EXPECT_EQ(level2[0]->get_tag(), tag0);
  EXPECT_TRUE(level2[0]->get_nodes().empty());

  // The copy and the source are independent from here on.
  level1[0]->items()->Add(u"new", Node(u"new"));
  a->items()->Add(u"later", Node(u"later"));
  EXPECT_EQ(ChildKeys(*a), (std::vector<String>{u"a1", u"later"}));
  EXPECT_EQ(ChildKeys(*level1[0]), (std::vector<String>{u"a1", u"new"}));
}

// A child whose key changes stays where it was filed; a copy files it
// under its new key, which may clash.
TEST_F(SortedTreeNodeTest, CopyFilesRekeyedChildrenUnderTheirNewKeys) {
  struct Row {
    const char16_t* new_key;
    std::vector<String> copied;  // empty: the copy raises ArgumentException
  };
  const Row rows[] = {
      {u"z", {u"b", u"c", u"z"}},
      {u"bb", {u"b", u"bb", u"c"}},
      {u"B", {u"b", u"B", u"c"}},  // differs from b only in case: no clash
      {u"c", {}},
      {u"c\u00AD", {}},  // equal to c for the collation
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(String(row.new_key));
    const auto parent = Node(u"p");
    const auto a = Node(u"a");
    parent->set_nodes({Node(u"c"), a, Node(u"b")});
    a->set_key(row.new_key);
    EXPECT_EQ(parent->get_nodes().front(), a);  // not moved
    EXPECT_TRUE(parent->items()->ContainsKey(u"a"));
    if (row.copied.empty()) {
      EXPECT_THROW((void)parent->Copy(), ArgumentException);
      continue;
    }
    const auto copy = parent->Copy();
    EXPECT_EQ(ChildKeys(*copy), row.copied);
    EXPECT_TRUE(copy->items()->ContainsKey(row.new_key));
    EXPECT_FALSE(copy->items()->ContainsKey(u"a"));
  }
}

// Links `from` to `to` as a child, under `to`'s key.
void Link(const NodePtr& from, const NodePtr& to) { from->items()->Add(to->get_key(), to); }

TEST_F(SortedTreeNodeTest, CopyOfANodeThatIsItsOwnDescendantRaises) {
  struct Row {
    const char* name;
    int chain;    // nodes 0..chain-1 linked in a line below the root
    int back_to;  // the last node links back to this one (-1: the root)
  };
  const Row rows[] = {
      {"itself", 0, -1},
      {"parent and child", 1, -1},
      {"a long way down", 200, -1},
      {"below the root", 5, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto root = Node(u"root");
    std::vector<NodePtr> line;
    NodePtr last = root;
    for (int i = 0; i < row.chain; ++i) {
      line.push_back(Node(String::FromNative(std::to_string(i).c_str())));
      Link(last, line.back());
      last = line.back();
    }
    const NodePtr target = row.back_to < 0 ? root : line[static_cast<std::size_t>(row.back_to)];
    Link(last, target);
    try {
      (void)root->Copy();
      ADD_FAILURE() << "no error";
    } catch (const ArgumentException& e) {
      EXPECT_NE(std::string(e.what()).find("own descendant"), std::string::npos) << e.what();
    }
    EXPECT_EQ(last->items()->Count(), 1);  // the source is left as it was
    last->items()->Clear();                // break the cycle so the nodes are freed
  }
}

// The cycle's error quotes the node's key short and escaped.
TEST_F(SortedTreeNodeTest, CycleErrorQuotesTheKeyShortAndOnOneLine) {
  const auto root = Node(String(u"line\nforged" + std::u16string(5000, u'r')));
  Link(root, root);
  try {
    (void)root->Copy();
    ADD_FAILURE() << "no error";
  } catch (const ArgumentException& e) {
    const std::u16string_view message = e.Message().View();
    EXPECT_LT(message.size(), 200u) << e.what();
    EXPECT_NE(message.find(u"\"line\\nforgedrrr"), std::u16string_view::npos) << e.what();
    EXPECT_EQ(message.find(u'\n'), std::u16string_view::npos) << e.what();
  }
  root->items()->Clear();
}

TEST_F(SortedTreeNodeTest, SharedChildIsNoCycleAndIsCopiedOncePerPath) {
  const auto root = Node(u"root");
  const auto p = Node(u"p"), q = Node(u"q"), shared = Node(u"s");
  root->set_nodes({p, q});
  p->set_nodes({shared});
  q->set_nodes({shared});
  shared->set_nodes({Node(u"leaf")});

  const auto copy = root->Copy();
  const auto copies = copy->get_nodes();
  ASSERT_EQ(copies.size(), 2u);
  const auto via_p = copies[0]->get_nodes(), via_q = copies[1]->get_nodes();
  ASSERT_EQ(KeysOf(via_p), std::vector<String>{u"s"});
  ASSERT_EQ(KeysOf(via_q), std::vector<String>{u"s"});
  EXPECT_NE(via_p[0], shared);
  EXPECT_NE(via_q[0], shared);
  EXPECT_NE(via_p[0], via_q[0]);
  EXPECT_EQ(ChildKeys(*via_p[0]), std::vector<String>{u"leaf"});
  EXPECT_EQ(ChildKeys(*via_q[0]), std::vector<String>{u"leaf"});
}

// A node class of the host's own, reached as a child and through its fields.
class LabelledNode : public cSortedTreeNode {
 public:
  LabelledNode(const String& key, int label) : cSortedTreeNode(key), label_(label) {}
  [[nodiscard]] int label() const { return label_; }
  [[nodiscard]] String ToString() const override { return String::Concat(u"node ", _key); }

 private:
  int label_;
};

// A copy's collections are new: they take the process locale's collation
// when the copy is made and are sorted by it, at every level.
TEST_F(SortedTreeNodeTest, CopyOrdersChildrenByTheCollationOfTheProcessLocale) {
  const auto root = Node(u"root");
  const auto child = Node(u"c");
  child->set_nodes({Node(u"z"), Node(u"\u00E4")});
  root->set_nodes({Node(u"\u00E4"), child, Node(u"z")});
  const std::vector<String> root_order = {u"\u00E4", u"c", u"z"};
  const std::vector<String> swedish_order = {u"c", u"z", u"\u00E4"};
  EXPECT_EQ(ChildKeys(*root), root_order);
  EXPECT_EQ(ChildKeys(*root->Copy()), root_order);
  testing::ScopedLocale swedish("sv_SE.UTF-8");
  const auto copy = root->Copy();
  EXPECT_EQ(ChildKeys(*copy), swedish_order);
  EXPECT_EQ(ChildKeys(*copy->get_nodes()[0]), (std::vector<String>{u"z", u"\u00E4"}));
  copy->items()->Add(u"y", Node(u"y"));  // later adds follow the same order
  EXPECT_EQ(ChildKeys(*copy), (std::vector<String>{u"c", u"y", u"z", u"\u00E4"}));
  EXPECT_EQ(ChildKeys(*root), root_order);
}

// A child whose tag points at its parent: held by shared reference the two
// keep each other alive once the outside references are gone; held by weak
// reference (the recommended form) both are freed (LeakSanitizer would also
// report the first form if the cycle were not broken by hand).
class ParentTag final : public Object {
 public:
  explicit ParentTag(std::weak_ptr<cSortedTreeNode> parent) : weak_(std::move(parent)) {}
  explicit ParentTag(std::shared_ptr<cSortedTreeNode> parent) : strong_(std::move(parent)) {}
  [[nodiscard]] std::shared_ptr<cSortedTreeNode> Parent() const {
    return strong_ ? strong_ : weak_.lock();
  }

 private:
  std::weak_ptr<cSortedTreeNode> weak_;
  std::shared_ptr<cSortedTreeNode> strong_;
};

TEST_F(SortedTreeNodeTest, ChildTaggedWithItsParentFreesOnlyThroughAWeakReference) {
  for (const bool weak : {true, false}) {
    SCOPED_TRACE(weak ? "weak reference" : "shared reference");
    auto parent = Node(u"parent");
    auto child = Node(u"child");
    child->set_tag(weak ? std::make_shared<ParentTag>(std::weak_ptr<cSortedTreeNode>(parent))
                        : std::make_shared<ParentTag>(parent));
    parent->set_nodes({child});
    EXPECT_EQ(std::dynamic_pointer_cast<ParentTag>(child->get_tag())->Parent(), parent);
    const std::weak_ptr<cSortedTreeNode> parent_seen = parent, child_seen = child;
    parent.reset();
    child.reset();
    EXPECT_EQ(parent_seen.expired(), weak);
    EXPECT_EQ(child_seen.expired(), weak);
    if (!weak) child_seen.lock()->set_tag(nullptr);  // break the cycle by hand
    EXPECT_TRUE(parent_seen.expired());
  }
}

TEST_F(SortedTreeNodeTest, DerivedNodesAreChildrenLikeAnyOther) {
  const auto root = std::make_shared<LabelledNode>(u"root", 0);
  const auto child = std::make_shared<LabelledNode>(u"child", 7);
  root->set_nodes({child, Node(u"plain")});
  const auto nodes = root->get_nodes();
  ASSERT_EQ(nodes.size(), 2u);
  const auto labelled = std::dynamic_pointer_cast<LabelledNode>(nodes[0]);
  ASSERT_NE(labelled, nullptr);
  EXPECT_EQ(labelled->label(), 7);
  EXPECT_EQ(labelled->ToString(), String(u"node child"));

  // Copies are plain nodes with the same keys, whatever the source class.
  const auto copy = root->Copy();
  const cSortedTreeNode& copied_root = *copy;
  EXPECT_EQ(typeid(copied_root), typeid(cSortedTreeNode));
  EXPECT_EQ(ChildKeys(*copy), (std::vector<String>{u"child", u"plain"}));
  const cSortedTreeNode& copied_child = *copy->get_nodes()[0];
  EXPECT_EQ(typeid(copied_child), typeid(cSortedTreeNode));
}

// A derived class that sets its collection itself, through the protected
// field: that collection is the node's, for items(), get_nodes and Copy.
class OwnCollectionNode final : public cSortedTreeNode {
 public:
  explicit OwnCollectionNode(std::shared_ptr<SortedList> items) : cSortedTreeNode(u"own") {
    _items = std::move(items);
  }
};

TEST_F(SortedTreeNodeTest, CollectionSetByADerivedClassStands) {
  const auto list = SortedList::Synchronized(std::make_shared<SortedList>());
  list->Add(u"b", Node(u"b"));
  list->Add(u"a", Node(u"a"));
  const auto node = std::make_shared<OwnCollectionNode>(list);
  EXPECT_EQ(ChildKeys(*node->Copy()), (std::vector<String>{u"a", u"b"}));
  EXPECT_EQ(node->items(), list);
  EXPECT_EQ(ChildKeys(*node), (std::vector<String>{u"a", u"b"}));
}

}  // namespace
}  // namespace Korvane
