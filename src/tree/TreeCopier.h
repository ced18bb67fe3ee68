// TreeCopier: the deep copy of a sorted tree, as a loop over an explicit
// stack of frames instead of recursion.
#ifndef KORVANE_SRC_TREE_TREECOPIER_H_
#define KORVANE_SRC_TREE_TREECOPIER_H_

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "Korvane/SortedTreeNode.h"
#include "runtime/Collation.h"
#include "tree/PathSet.h"

namespace Korvane::detail {

// std::allocator, but constructing through itself: cSortedTreeNode lets it
// call the node's private constructor, so std::allocate_shared makes a
// library-made node in one allocation as std::make_shared would.
template <class T>
struct NodeAllocator {
  using value_type = T;
  NodeAllocator() noexcept = default;
  template <class U>
  NodeAllocator(const NodeAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
  [[nodiscard]] T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  friend bool operator==(const NodeAllocator&, const NodeAllocator<U>&) noexcept {
    return true;
  }
};

class TreeCopier {
 public:
  // See cSortedTreeNode::Copy.
  [[nodiscard]] static std::shared_ptr<cSortedTreeNode> Copy(const cSortedTreeNode& root);

 private:
  explicit TreeCopier(const Collation& target) noexcept : target_(target) {}
  [[nodiscard]] static std::shared_ptr<cSortedTreeNode> CopyUnchecked(const cSortedTreeNode& root);

  // One node being copied: the snapshot of its children, whose values are
  // replaced by their copies as those are finished. The snapshot keeps the
  // source children alive even if other threads remove them meanwhile.
  struct Frame {
    const cSortedTreeNode* source;
    std::shared_ptr<cSortedTreeNode> copy;
    const Collation* collation;  // of the source's collection
    std::vector<SortedList::Entry> children;
    std::size_t next;
    bool rekeyed;  // some child's own key differs from the key it is filed under
  };

  void Enter(const cSortedTreeNode& node);
  void Finish();
  // Files a finished copy in place of its source in the top frame.
  void Attach(std::shared_ptr<cSortedTreeNode>&& done);

  const Collation& target_;  // of the copies' collections
  std::vector<Frame> stack_;
  PathSet path_;  // the source nodes of the frames on stack_ (leaves take none)
  std::shared_ptr<cSortedTreeNode> result_;
};

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_TREE_TREECOPIER_H_
