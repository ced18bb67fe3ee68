// Internal to the library: what a cSortedTreeNode holds besides its
// protected fields. Nothing here is part of the public interface; it may
// change in any release.
#ifndef KORVANE_INTERNAL_SORTEDTREENODESTATE_H_
#define KORVANE_INTERNAL_SORTEDTREENODESTATE_H_

#include <atomic>

namespace Korvane::detail {

class Collation;

struct SortedTreeNodeState {
  // Guards the node's key, tag and collection fields (see FieldGuard in
  // src/tree/NodeFieldGuard.h): held only to copy or swap a field, never
  // while anything is released.
  mutable std::atomic_flag fields_busy;
  // Set only while the collection is absent on a node that has not yet
  // needed one (a new node, or a copy without children): the collation of
  // the empty serialised collection the node stands for, which items()
  // makes on first use (most nodes of a tree are leaves, and most leaves
  // never get children).
  mutable const Collation* empty_items = nullptr;
};

}  // namespace Korvane::detail

#endif  // KORVANE_INTERNAL_SORTEDTREENODESTATE_H_
