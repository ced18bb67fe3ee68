// The children operations under other threads' changes. Bounded in threads
// and iterations; run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Korvane/SortedTreeNode.h"
#include "Korvane/runtime/Exception.h"
#include "TreeTestSupport.h"

namespace Korvane {
namespace {

using testing::Node;
using testing::NodePtr;

// Keys here are lower-case ASCII, whose collation order is code-unit order.
bool StrictlyAscending(const std::vector<String>& keys) {
  return std::adjacent_find(keys.begin(), keys.end(), [](const String& a, const String& b) {
           return !(a.View() < b.View());
         }) == keys.end();
}

String KeyOf(int writer, int i) {
  std::u16string key(1, static_cast<char16_t>(u'a' + writer));
  for (const char digit : std::to_string(1000 + i)) key.push_back(static_cast<char16_t>(digit));
  return key;
}

class TreeConcurrencyTest : public ::testing::Test {
 protected:
  // Runs `readers` copies of `read` until every writer is done.
  template <class Write, class Read>
  void Race(int writers, Write write, int readers, Read read) {
    std::atomic<int> running{writers};
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
      threads.emplace_back([&, w] {
        write(w);
        running.fetch_sub(1);
      });
    }
    for (int r = 0; r < readers; ++r) {
      threads.emplace_back([&] {
        do read();
        while (running.load() > 0);
      });
    }
    for (auto& t : threads) t.join();
  }

  testing::RootCollation root_collation_;
  std::atomic<int> faults_{0};
};

// Writers add and remove children while readers list and copy the node:
// never an error, never an absent entry, always a sorted state.
TEST_F(TreeConcurrencyTest, ListingAndCopyingSeeConsistentChildren) {
  const auto parent = Node(u"p");
  Race(
      3,
      [&](int w) {
        for (int i = 0; i < 200; ++i) {
          parent->items()->Add(KeyOf(w, i), Node(KeyOf(w, i)));
          if (i % 2 == 1) (void)parent->items()->Remove(KeyOf(w, i - 1));
        }
      },
      2,
      [&] {
        try {
          const auto nodes = parent->get_nodes();
          const bool complete = std::all_of(nodes.begin(), nodes.end(),
                                            [](const NodePtr& n) { return n != nullptr; });
          if (!complete || !StrictlyAscending(testing::KeysOf(nodes))) faults_++;
          const auto copy = parent->Copy();
          if (!StrictlyAscending(testing::ChildKeys(*copy))) faults_++;
        } catch (const Exception&) {
          faults_++;
        }
      });
  EXPECT_EQ(faults_.load(), 0);
  EXPECT_EQ(parent->items()->Count(), 3 * 100);
}

// set_nodes swaps whole arrays of even length; a reader that saw a
// half-done replacement would see an odd count.
TEST_F(TreeConcurrencyTest, SetNodesIsSeenWholeOrNotAtAll) {
  const auto parent = Node(u"p");
  Race(
      2,
      [&](int w) {
        for (int i = 0; i < 150; ++i) {
          cSortedTreeNode::NodeArray array;
          for (int k = 0; k < 2 * (1 + i % 5); ++k) array.push_back(Node(KeyOf(w, k)));
          parent->set_nodes(array);
        }
      },
      2,
      [&] {
        if (parent->get_nodes().size() % 2 != 0) faults_++;
        if (parent->Copy()->get_nodes().size() % 2 != 0) faults_++;
      });
  EXPECT_EQ(faults_.load(), 0);
}

// Keys, tags and collections are replaced while other threads copy the
// tree; each copy sees each field either before or after a change.
TEST_F(TreeConcurrencyTest, FieldChangesRaceSafelyWithCopies) {
  const auto root = Node(u"root");
  std::vector<NodePtr> children;
  for (int i = 0; i < 8; ++i) children.push_back(Node(KeyOf(0, i)));
  root->set_nodes(children);
  const auto spare = SortedList::Synchronized(std::make_shared<SortedList>());
  Race(
      2,
      [&](int w) {
        for (int i = 0; i < 300; ++i) {
          const auto& child = children[static_cast<std::size_t>(i % 8)];
          if (w == 0) {
            // Each child alternates between two keys only it uses.
            child->set_key(KeyOf(i % 2 == 0 ? 1 : 0, i % 8));
            child->set_tag(std::make_shared<Object>());
          } else {
            child->items(i % 2 == 0 ? spare
                                    : SortedList::Synchronized(std::make_shared<SortedList>()));
          }
        }
      },
      2,
      [&] {
        try {
          const auto copy = root->Copy();
          if (copy->get_nodes().size() != 8 || !StrictlyAscending(testing::ChildKeys(*copy))) {
            faults_++;
          }
        } catch (const Exception&) {
          faults_++;
        }
      });
  EXPECT_EQ(faults_.load(), 0);
}

// Threads that ask a copied leaf for its collection at once all get the
// one it keeps.
TEST_F(TreeConcurrencyTest, FirstUsesOfACopiedLeafsCollectionAgree) {
  const auto root = Node(u"root");
  root->set_nodes({Node(u"leaf")});
  for (int round = 0; round < 20; ++round) {
    const auto leaf = root->Copy()->get_nodes().at(0);
    std::vector<std::shared_ptr<SortedList>> seen(4);
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&leaf, &slot] { slot = leaf->items(); });
    for (auto& t : threads) t.join();
    ASSERT_NE(seen[0], nullptr);
    for (const auto& list : seen) EXPECT_EQ(list, seen[0]);
    EXPECT_EQ(leaf->items(), seen[0]);
  }
}

}  // namespace
}  // namespace Korvane
