// The copy's set of nodes on the current path, against std::set under
// random inserts and erases: removal by backward shift must leave every
// remaining member findable (none stranded behind a new gap), also across
// growth.
#include "tree/PathSet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace Korvane::detail {
namespace {

TEST(PathSetTest, AgreesWithStdSetUnderRandomInsertsAndErases) {
  // Addresses from a small pool collide in the table often; a large pool
  // makes the table grow.
  for (const std::size_t pool : {std::size_t{40}, std::size_t{5000}}) {
    SCOPED_TRACE(pool);
    std::mt19937 random(static_cast<unsigned>(pool));
    std::vector<std::uintptr_t> storage(pool);
    PathSet set;
    std::set<const void*> model;
    for (int step = 0; step < 40000; ++step) {
      const void* p = &storage[random() % pool];
      if (random() % 3 != 0) {
        ASSERT_EQ(set.Insert(p), model.insert(p).second) << "step " << step;
      } else if (model.count(p) != 0) {
        set.Erase(p);
        model.erase(p);
      }
      ASSERT_EQ(set.Size(), model.size()) << "step " << step;
      if (step % 97 == 0) {
        // Every member is still found (Insert refuses it), every other
        // address is not (Insert takes it, and it is erased again).
        for (std::size_t i = 0; i < pool; ++i) {
          const void* q = &storage[i];
          const bool member = model.count(q) != 0;
          ASSERT_EQ(set.Insert(q), !member) << "step " << step << ", address " << i;
          if (!member) set.Erase(q);
        }
      }
    }
  }
}

}  // namespace
}  // namespace Korvane::detail
