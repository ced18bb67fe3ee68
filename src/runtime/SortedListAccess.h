// Library-internal access to SortedList, for the sorted tree: it reads a
// list's collation, builds new synchronised lists from entries that are
// already in key order without comparing them again, and reaches the link
// the tree's teardown chains lists through.
#ifndef KORVANE_SRC_RUNTIME_SORTEDLISTACCESS_H_
#define KORVANE_SRC_RUNTIME_SORTEDLISTACCESS_H_

#include <memory>
#include <vector>

#include "Korvane/runtime/SortedList.h"
#include "runtime/Collation.h"

namespace Korvane::detail {

struct SortedListAccess {
  [[nodiscard]] static const Collation& CollationOf(const SortedList& list) noexcept {
    return list.state_.UsedCollation();
  }

  // A new synchronised list of `collation` (one allocation) holding
  // `sorted`, which must be in strictly ascending order by `collation`.
  [[nodiscard]] static std::shared_ptr<SortedList> NewSynchronized(
      const Collation& collation, std::vector<SortedList::Entry> sorted = {});

  // Sorts `entries` into key order as SortedList::Assign does, raising what
  // it raises.
  static void SortChecked(const Collation& collation, std::vector<SortedList::Entry>& entries);

  // The link a list keeps for the sorted tree's teardown (src/tree/ListTeardown.h).
  [[nodiscard]] static std::shared_ptr<SortedList>& TeardownLink(SortedList& list) noexcept {
    return list.state_.teardown_next;
  }
};

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_RUNTIME_SORTEDLISTACCESS_H_
