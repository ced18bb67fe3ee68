// ListTeardown: releases the collections of a deep tree without recursion
// and without memory of its own. While one Run is active on a thread, lists
// handed to Defer are chained through their own teardown link (see
// SortedListAccess::TeardownLink) and released one after another by Run.
#ifndef KORVANE_SRC_TREE_LISTTEARDOWN_H_
#define KORVANE_SRC_TREE_LISTTEARDOWN_H_

#include <memory>

#include "Korvane/runtime/SortedList.h"

namespace Korvane::detail {

struct ListTeardown {
  // Puts off the release of `list` when a Run is active on this thread and
  // this is the last reference to `list`; otherwise lets go of it here.
  static void Defer(std::shared_ptr<SortedList>&& list) noexcept;
  // Lets go of `list`, then of every list deferred meanwhile. A Run inside
  // another on the same thread defers `list` to the outer one.
  static void Run(std::shared_ptr<SortedList>&& list) noexcept;
};

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_TREE_LISTTEARDOWN_H_
