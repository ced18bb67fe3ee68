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
    return list.state_.UsedCollation();
  }

  // A new synchronised list of `collation` (one allocation) holding
  // `sorted`, which must be in strictly ascending order by `collation`.
  [[nodiscard]] static std::shared_ptr<SortedList> NewSynchronized(
      const Collation& collation, std::vector<SortedList::Entry> sorted = {});

  // Sorts `entries` into key order as SortedList::Assign does, raising what
  // it raises.
  static void SortChecked(const Collation& collation, std::vector<SortedList::Entry>& entries);
};

// Releases lists without recursion and without memory of its own: while
// one Run is active on a thread, lists handed to Defer are chained through
// their own teardown_next field and released one after another by Run.
struct ListTeardown {
  // Puts off the release of `list` when a Run is active on this thread and
  // this is the last reference to `list`; otherwise lets go of it here.
  static void Defer(std::shared_ptr<SortedList>&& list) noexcept;
  // Lets go of `list`, then of every list deferred meanwhile. A Run inside
  // another on the same thread defers `list` to the outer one.
  static void Run(std::shared_ptr<SortedList>&& list) noexcept;
};

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_RUNTIME_SORTEDLISTACCESS_H_
