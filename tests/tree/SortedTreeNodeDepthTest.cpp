// Deep trees: copying and releasing take loops, not one stack frame per
// level. A chain a million levels deep would overflow the default 8 MiB
// stack many times over if either recursed.
#include <gtest/gtest.h>

#include "Korvane/SortedTreeNode.h"
#include "Korvane/runtime/Exception.h"
#include "TreeTestSupport.h"

namespace Korvane {
namespace {

using testing::Node;
using testing::NodePtr;

constexpr int kMillion = 1'000'000;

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

// Levels below and including `node`, walking one child at a time.
int Depth(NodePtr node) {
  int depth = 0;
  while (node) {
    ++depth;
    const auto children = node->get_nodes();
    node = children.empty() ? nullptr : children.front();
  }
  return depth;
}

class DeepTreeTest : public ::testing::Test {
 protected:
  testing::RootCollation root_collation_;
};

TEST_F(DeepTreeTest, MillionLevelChainCopiesAndIsReleased) {
  NodePtr source = Chain(kMillion);
  NodePtr copy = source->Copy();
  EXPECT_NE(copy, source);
  EXPECT_NE(copy->get_nodes().front(), source->get_nodes().front());
  EXPECT_EQ(Depth(copy), kMillion);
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

// The cycle is found a hundred thousand frames down; everything made for
// the copy is dropped.
TEST_F(DeepTreeTest, CycleFarDownIsFoundAndTheCopyDropped) {
  NodePtr bottom;
  const NodePtr top = Chain(100'000, &bottom);
  bottom->items()->Add(u"back", top);
  EXPECT_THROW((void)top->Copy(), ArgumentException);
  bottom->items()->Clear();
  EXPECT_EQ(Depth(top), 100'000);
}

// A clash at the top is found only after a deep subtree has been copied in
// full; releasing that finished part must not recurse either.
TEST_F(DeepTreeTest, FailingAfterADeepSubtreeReleasesIt) {
  const auto root = Node(u"root");
  const auto renamed = Node(u"b");
  root->set_nodes({Chain(kMillion / 4), renamed});
  renamed->set_key(u"level");
  EXPECT_THROW((void)root->Copy(), ArgumentException);
  EXPECT_EQ(root->get_nodes().size(), 2u);
}

}  // namespace
}  // namespace Korvane
