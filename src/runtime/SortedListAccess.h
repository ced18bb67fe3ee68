// Library-internal access to SortedList, for the sorted tree's copy: it
// reads a list's collation and builds new synchronised lists from entries
// that are already in key order, without comparing them again.
#ifndef KORVANE_SRC_RUNTIME_SORTEDLISTACCESS_H_
#define KORVANE_SRC_RUNTIME_SORTEDLISTACCESS_H_

#include <memory>
#include <vector>

#include "Korvane/runtime/SortedList.h"
#include "runtime/Collation.h"

namespace Korvane::detail {

struct SortedListAccess {
  [[nodiscard]] static const Collation& CollationOf(const SortedList& list) noexcept {
    return *list.collation_;
  }

  // A new synchronised list of `collation` (one allocation) holding
  // `sorted`, which must be in strictly ascending order by `collation`.
  [[nodiscard]] static std::shared_ptr<SortedList> NewSynchronized(
      const Collation& collation, std::vector<SortedList::Entry> sorted = {});

  // Sorts `entries` into key order as SortedList::Assign does, raising what
  // it raises.
  static void SortChecked(const Collation& collation, std::vector<SortedList::Entry>& entries) {
    SortedList::SortChecked(collation, entries);
  }
};

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_RUNTIME_SORTEDLISTACCESS_H_
