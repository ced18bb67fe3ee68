// Running out of memory: each operation either completes or raises
// OutOfMemoryException (never a raw std::bad_alloc) and leaves its object
// as it was; releasing a deep tree needs no memory at all.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "Korvane/SortedTreeNode.h"
#include "Korvane/runtime/Exception.h"
#include "Sanitizers.h"
#include "TreeTestSupport.h"

namespace Korvane {
namespace {

using testing::ChildKeys;
using testing::FailAllocations;
using testing::Node;
using testing::NodePtr;

class TreeMemoryTest : public ::testing::Test {
 protected:
  testing::RootCollation root_collation_;
};

enum class Outcome { kDone, kOutOfMemory, kOther };

// Runs `op` with the `k`-th and every later allocation of this thread
// failing.
Outcome RunFailingFrom(std::size_t k, const std::function<void()>& op) {
  try {
    FailAllocations fail(k);
    op();
    return Outcome::kDone;
  } catch (const OutOfMemoryException&) {
    return Outcome::kOutOfMemory;
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return Outcome::kOther;
  }
}

// A parent "p" with children "b", "d" and "f", the middle one with a child.
NodePtr SmallTree() {
  const auto parent = Node(u"p");
  const auto middle = Node(u"d");
  middle->set_nodes({Node(u"x")});
  parent->set_nodes({Node(u"b"), middle, Node(u"f")});
  return parent;
}

// Each operation is run with allocations failing from the first on, then
// from the second, and so on until it completes: every failed run raised
// OutOfMemoryException and left the tree as it was.
TEST_F(TreeMemoryTest, OperationsRaiseOutOfMemoryAndChangeNothing) {
  // Each row prepares its operation (and what it passes) before the
  // failures start.
  using Op = std::function<void()>;
  struct Row {
    const char* name;
    std::size_t first;  // allocations before this are the object's own (make_shared)
    Op (*prepare)(const NodePtr&);
    std::vector<String> keys_when_done;
  };
  const std::vector<String> unchanged = {u"b", u"d", u"f"};
  const Row rows[] = {
      {"constructor", 1,
       [](const NodePtr&) -> Op { return [] { (void)std::make_shared<cSortedTreeNode>(u"k"); }; },
       unchanged},
      {"get_nodes", 0, [](const NodePtr& p) -> Op { return [p] { (void)p->get_nodes(); }; },
       unchanged},
      {"Copy", 0, [](const NodePtr& p) -> Op { return [p] { (void)p->Copy(); }; }, unchanged},
      {"items of a leaf", 0,
       [](const NodePtr& p) -> Op { return [leaf = p->get_nodes()[0]] { (void)leaf->items(); }; },
       unchanged},
      {"set_nodes",
       0,
       [](const NodePtr& p) -> Op {
         return [p, nodes = cSortedTreeNode::NodeArray{Node(u"c"), Node(u"a")}] {
           p->set_nodes(nodes);
         };
       },
       {u"a", u"c"}},
      {"Add",
       0,
       [](const NodePtr& p) -> Op {
         return [items = p->items(), child = Node(u"c")] { items->Add(u"c", child); };
       },
       {u"b", u"c", u"d", u"f"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome outcome = Outcome::kOutOfMemory;
    for (std::size_t k = row.first; outcome == Outcome::kOutOfMemory && k < 1000; ++k) {
      SCOPED_TRACE(::testing::Message() << "allocations failing from number " << k);
      const NodePtr parent = SmallTree();
      (void)parent->items();  // made before the failures start
      const Op op = row.prepare(parent);
      outcome = RunFailingFrom(k, op);
      ASSERT_NE(outcome, Outcome::kOther);
      EXPECT_EQ(ChildKeys(*parent), outcome == Outcome::kDone ? row.keys_when_done : unchanged);
      if (outcome == Outcome::kOutOfMemory) {
        EXPECT_EQ(ChildKeys(*parent->get_nodes()[1]), std::vector<String>{u"x"});
      }
    }
    EXPECT_EQ(outcome, Outcome::kDone);
  }
}

// Adds into a list of one full chunk (the add splits it) and into one of
// many chunks, at the front, the middle and the end.
TEST_F(TreeMemoryTest, AddToALargeListRaisesOutOfMemoryAndChangesNothing) {
  const std::u16string keys[] = {u"aa", u"kaab", u"mm", u"zz"};
  for (const int count : {64, 1000}) {
    for (const auto& key : keys) {
      SCOPED_TRACE(::testing::Message()
                   << count << " entries, adding " << std::string(key.begin(), key.end()));
      const auto list = SortedList::Synchronized(std::make_shared<SortedList>());
      for (int i = 0; i < 2 * count; i += 2) {
        list->Add(String(u"k" + std::u16string(1, char16_t(u'a' + i / 100 % 26)) +
                         std::u16string(1, char16_t(u'a' + i / 10 % 10)) +
                         std::u16string(1, char16_t(u'a' + i % 10))),
                  nullptr);
      }
      const auto before = list->GetKeyList();
      Outcome outcome = Outcome::kOutOfMemory;
      for (std::size_t k = 0; outcome == Outcome::kOutOfMemory && k < 100; ++k) {
        outcome = RunFailingFrom(k, [&] { list->Add(String(key), nullptr); });
        ASSERT_NE(outcome, Outcome::kOther);
        if (outcome == Outcome::kOutOfMemory) {
          EXPECT_EQ(list->GetKeyList(), before);
        }
      }
      ASSERT_EQ(outcome, Outcome::kDone);
      EXPECT_EQ(list->Count(), static_cast<int>(before.size()) + 1);
      EXPECT_TRUE(list->ContainsKey(String(key)));
    }
  }
}

// Releasing a chain a hundred thousand levels deep while every allocation
// fails: a release that needed memory to put off the levels below would
// fall back to recursion and overflow the stack.
TEST_F(TreeMemoryTest, DeepTreeIsReleasedWithoutMemory) {
#if defined(KORVANE_UNDER_TSAN)
  constexpr int kLevels = 100'000 / 20;
#else
  constexpr int kLevels = 100'000;
#endif
  NodePtr top = Node(u"level");
  NodePtr last = top;
  for (int i = 1; i < kLevels; ++i) {
    NodePtr next = Node(u"level");
    last->items()->Add(u"level", next);
    last = std::move(next);
  }
  const std::weak_ptr<cSortedTreeNode> bottom = last;
  last.reset();
  {
    FailAllocations fail(0);
    top.reset();
  }
  EXPECT_TRUE(bottom.expired());
}

}  // namespace
}  // namespace Korvane
