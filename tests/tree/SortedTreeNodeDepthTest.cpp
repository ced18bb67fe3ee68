// Deep trees: copying and releasing take loops, not one stack frame per
// level. A chain a million levels deep would overflow the default 8 MiB
// stack many times over if either recursed.
#include <gtest/gtest.h>

#include "Korvane/SortedTreeNode.h"
#include "Korvane/runtime/Exception.h"
#include "Sanitizers.h"
#include "TreeTestSupport.h"

namespace Korvane {
namespace {

using testing::Node;
using testing::NodePtr;

// ThreadSanitizer checks every access and atomic of the million nodes, which
// takes it about half a minute; depth has nothing to do with races, so it
// walks a twentieth of the depth (still far past what recursion could take).
// The plain and AddressSanitizer runs go the full million.
#if defined(KORVANE_UNDER_TSAN)
constexpr int kDepth = 1'000'000 / 20;
#else
constexpr int kDepth = 1'000'000;
#endif

// A chain of `depth` nodes, each the only child of the one above. Gives the
// top and, through `bottom`, the last.
NodePtr Chain(int depth, NodePtr* bottom = nullptr) {
  const NodePtr top = Node(u"level");
  NodePtr last = top;
  for (int i = 1; i < depth; ++i) {
    NodePtr next = Node(u"level");
    last->items()->Add(u"level", next);
    last = std::move(next);
  }
  if (bottom != nullptr) *bottom = last;
  return top;
}

// Levels below and including `node`, walking the first child each time.
int Depth(NodePtr node) {
  int depth = 0;
  while (node) {
    ++depth;
    const auto items = node->items();
    node = items->Count() == 0 ? nullptr
                               : std::dynamic_pointer_cast<cSortedTreeNode>(items->GetByIndex(0));
  }
  return depth;
}

class DeepTreeTest : public ::testing::Test {
 protected:
  testing::RootCollation root_collation_;
};

TEST_F(DeepTreeTest, MillionLevelChainCopiesAndIsReleased) {
  NodePtr source = Chain(kDepth);
  NodePtr copy = source->Copy();
  EXPECT_NE(copy, source);
  EXPECT_NE(copy->get_nodes().front(), source->get_nodes().front());
  EXPECT_EQ(Depth(copy), kDepth);
  // Each reset lets go of the last reference to a whole chain.
  copy.reset();
  source.reset();
}

TEST_F(DeepTreeTest, ReleasingTheTopLeavesWhatOthersStillHold) {
  NodePtr bottom;
  NodePtr top = Chain(1000, &bottom);
  NodePtr middle = top;
  for (int i = 0; i < 500; ++i) middle = middle->get_nodes().front();
  const auto tag = std::make_shared<Object>();
  bottom->set_tag(tag);
  top.reset();
  EXPECT_EQ(Depth(middle), 500);
  EXPECT_EQ(bottom->get_tag(), tag);
  EXPECT_EQ(tag.use_count(), 2);
}

// The cycle is found a hundred thousand levels down; everything made for
// the copy is dropped.
TEST_F(DeepTreeTest, CycleFarDownIsFoundAndTheCopyDropped) {
  NodePtr bottom;
  const NodePtr top = Chain(kDepth / 10, &bottom);
  bottom->items()->Add(u"back", top);
  EXPECT_THROW((void)top->Copy(), ArgumentException);
  bottom->items()->Clear();
  EXPECT_EQ(Depth(top), kDepth / 10);
}

// A clash at the top is found only after a deep subtree has been copied in
// full; releasing that finished part must not recurse either.
TEST_F(DeepTreeTest, FailingAfterADeepSubtreeReleasesIt) {
  const auto root = Node(u"root");
  const auto renamed = Node(u"b");
  root->set_nodes({Chain(kDepth / 4), renamed});
  renamed->set_key(u"level");
  EXPECT_THROW((void)root->Copy(), ArgumentException);
  EXPECT_EQ(root->get_nodes().size(), 2u);
}

}  // namespace
}  // namespace Korvane
