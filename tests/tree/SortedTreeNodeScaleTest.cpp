// A node with a million children (a twentieth under a sanitizer): filled in
// random order, it holds every key once, in collation order, and finds each
// by key and by position. Not timed: growth in time is measured by the
// benchmarks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Korvane/SortedTreeNode.h"
#include "Sanitizers.h"
#include "TreeTestSupport.h"
#include "runtime/Collation.h"

namespace Korvane {
namespace {

#if defined(KORVANE_UNDER_SANITIZER)
constexpr std::size_t kChildren = 1'000'000 / 20;
#else
constexpr std::size_t kChildren = 1'000'000;
#endif

// `count` distinct keys of 12 letters and digits, in random order.
std::vector<std::u16string> DistinctKeys(std::size_t count) {
  const std::u16string_view alnum =
      u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::mt19937_64 random(5);
  std::vector<std::u16string> keys(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::u16string& key = keys[i];
    // The last five units spell i, so no two keys are equal to the collator.
    for (int u = 0; u < 7; ++u) key.push_back(alnum[random() % alnum.size()]);
    for (std::size_t rest = i, u = 0; u < 5; ++u, rest /= 36) key.push_back(alnum[rest % 36]);
  }
  std::shuffle(keys.begin(), keys.end(), random);
  return keys;
}

TEST(SortedTreeNodeScaleTest, MillionChildrenStayInOrder) {
  testing::RootCollation root_collation;
  const auto keys = DistinctKeys(kChildren);
  const auto parent = std::make_shared<cSortedTreeNode>(u"parent");
  const auto items = parent->items();
  for (const auto& key : keys) items->Add(key, std::make_shared<cSortedTreeNode>(key));
  ASSERT_EQ(items->Count(), static_cast<std::int32_t>(kChildren));

  const auto& collation = detail::Collation::ForProcessLocale();
  std::vector<String> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end(),
            [&](const String& a, const String& b) { return collation.Compare(a, b) < 0; });
  EXPECT_EQ(items->GetKeyList(), sorted);
  const auto children = parent->get_nodes();
  ASSERT_EQ(children.size(), kChildren);
  for (std::size_t i = 0; i < kChildren; i += 9973) {
    const auto index = static_cast<std::int32_t>(i);
    EXPECT_EQ(children[i]->get_key(), sorted[i]);
    EXPECT_EQ(items->IndexOfKey(sorted[i]), index);
    EXPECT_EQ(items->GetKey(index), sorted[i]);
    EXPECT_EQ(items->GetByIndex(index), children[i]);
  }
}

}  // namespace
}  // namespace Korvane
