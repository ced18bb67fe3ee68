// The lock that guards one node's key, tag and collection fields.
#ifndef KORVANE_SRC_TREE_NODEFIELDGUARD_H_
#define KORVANE_SRC_TREE_NODEFIELDGUARD_H_

#include <atomic>
#include <thread>

#include "Korvane/SortedTreeNode.h"

namespace Korvane {

// Holds the node's field lock for its lifetime. The lock is only ever held
// to copy or swap one to three fields, so waiting spins with yields; a
// holder never releases a value (which could run arbitrary destructors).
class cSortedTreeNode::FieldGuard {
 public:
  explicit FieldGuard(const cSortedTreeNode& node) noexcept : flag_(node.fields_busy_) {
    while (flag_.test_and_set(std::memory_order_acquire)) {
      while (flag_.test(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  ~FieldGuard() { flag_.clear(std::memory_order_release); }

  FieldGuard(const FieldGuard&) = delete;
  FieldGuard& operator=(const FieldGuard&) = delete;

 private:
  std::atomic_flag& flag_;
};

}  // namespace Korvane

#endif  // KORVANE_SRC_TREE_NODEFIELDGUARD_H_
