// cSortedTreeNode: a node of a tree whose children stay sorted by key.
//
// Each node has a text key (never absent), a tag (any shared object, or
// none, stored and handed back as it is) and a children collection: a
// SortedList from key to child node, made with SortedList::Synchronized so
// that each single operation on it is serialised. Children are ordered by
// the collation of the process locale when the collection was made (see
// SortedList); keys the collation finds equal clash, keys that differ in
// case do not. A child is filed under the key it had when it was added and
// is not moved when its key changes later.
//
// Ownership: children are held by shared reference; a node may be a child
// of several parents. A node must not be its own descendant; adding
// children does not check this, Copy does. A reference back up the tree
// makes a cycle that is never freed: a child whose tag holds its parent
// (or any ancestor) by shared reference keeps the whole tree alive after
// the last outside reference is gone. Point upwards with a std::weak_ptr
// instead, for example with a tag of this kind:
//
//   struct ParentTag final : Korvane::Object {
//     explicit ParentTag(std::weak_ptr<cSortedTreeNode> p) : parent(std::move(p)) {}
//     std::weak_ptr<cSortedTreeNode> parent;  // parent.lock() while in use
//   };
//   child->set_tag(std::make_shared<ParentTag>(parent));
//
// Errors: an operation that cannot get memory raises OutOfMemoryException
// and leaves the node as it was (making the node object itself with
// std::make_shared raises what the standard library raises).
//
// Thread safety: key, tag and collection are each read and replaced
// atomically, from any number of threads at once. The children are as safe
// as the collection that holds them. With a serialised collection (the one
// a node makes itself, one a copy makes, or any from SortedList::
// Synchronized) every public operation may be called from any number of
// threads at once, and get_nodes, set_nodes and Copy each see the children
// of a node in one consistent state, even while other threads add or
// remove children. A plain SortedList given through items(value) is not
// serialised: get_nodes and Copy of that node may then run together, but
// set_nodes or any change through the list concurrent with anything else
// that uses the list is a data race, as for the list itself.
// Classes derived from this one that touch the protected fields directly
// take that on themselves.
//
// Destruction is iterative: letting go of the last reference to a chain a
// million levels deep does not overflow the stack.
#ifndef KORVANE_SORTEDTREENODE_H_
#define KORVANE_SORTEDTREENODE_H_

#include <memory>
#include <vector>

#include "Korvane/Export.h"
#include "Korvane/internal/SortedTreeNodeState.h"
#include "Korvane/runtime/Object.h"
#include "Korvane/runtime/SortedList.h"
#include "Korvane/runtime/String.h"

namespace Korvane {

namespace detail {
class TreeCopier;
template <class T>
struct NodeAllocator;
}  // namespace detail

class KORVANE_API cSortedTreeNode : public Object {
 public:
  using NodeArray = std::vector<std::shared_ptr<cSortedTreeNode>>;

  // Empty key, no tag, a new empty serialised children collection (made
  // when first used, with the collation of the process locale now).
  cSortedTreeNode();
  // Key a copy of `Key`, no tag. Raises ArgumentNullException when `Key` is
  // absent.
  explicit cSortedTreeNode(const String& Key);
  // As above, then the tag.
  cSortedTreeNode(const String& Key, std::shared_ptr<Object> tag);
  // Lets go of key, tag and children; destroys nothing else.
  ~cSortedTreeNode() override;

  cSortedTreeNode(const cSortedTreeNode&) = delete;
  cSortedTreeNode& operator=(const cSortedTreeNode&) = delete;

  [[nodiscard]] String get_key() const;
  // Stores a copy of `value`. Raises ArgumentNullException when it is
  // absent; the node keeps its old key.
  void set_key(const String& value);

  [[nodiscard]] std::shared_ptr<Object> get_tag() const;
  void set_tag(std::shared_ptr<Object> value);

  // A new array of the children in key order (the children themselves; an
  // absent value in the collection, possible only through items(), gives an
  // absent element in its place). Raises NullReferenceException when the
  // collection is absent, and ArgumentException when it holds a value that
  // is not a node (possible only through items()).
  [[nodiscard]] NodeArray get_nodes() const;
  // Makes the nodes of `nd` the children, each under its own key, all or
  // nothing: in array order, the first absent element raises
  // NullReferenceException and the first node whose key the collation finds
  // equal to an earlier one's raises ArgumentException; either way the
  // children stay exactly as they were. Raises NullReferenceException when
  // the collection is absent.
  void set_nodes(const NodeArray& nd);

  // The children collection itself: changes through it change this node.
  [[nodiscard]] std::shared_ptr<SortedList> items() const;
  // Makes `value` the children collection as it is: shared, not copied and
  // not wrapped (an unsynchronised list stays so). Absent is accepted; every
  // later children operation then raises NullReferenceException.
  void items(std::shared_ptr<SortedList> value);

  // A deep copy: new nodes at every level with the same keys and the same
  // tag objects, each child filed under its own current key, each node's
  // children read from one consistent state of its collection. Copies are
  // plain cSortedTreeNode objects, whatever class the originals are; their
  // collections are new serialised ones and so use the collation of the
  // process locale when the copy is made (children are sorted again when
  // that differs from their source collection's). Works without recursion,
  // so depth is bounded by memory only. Raises ArgumentException when the
  // node is its own descendant (a node reached twice through different
  // parents is no cycle and is copied once per path) and when two children
  // of one node have keys the collation finds equal; NullReferenceException
  // when a collection is absent or holds an absent child; ArgumentException
  // when a collection holds a value that is not a node. Nothing of a failed
  // copy is kept.
  [[nodiscard]] std::shared_ptr<cSortedTreeNode> Copy() const;

 protected:
  String _key;
  std::shared_ptr<Object> _tag;
  // Absent on a node without children until the collection is first asked
  // for.
  mutable std::shared_ptr<SortedList> _items;

 private:
  friend class detail::TreeCopier;
  // The copy makes its nodes in one allocation each through it.
  template <class T>
  friend struct detail::NodeAllocator;
  cSortedTreeNode(String key, std::shared_ptr<Object> tag,
                  std::shared_ptr<SortedList> items) noexcept;

  detail::SortedTreeNodeState state_;
};

}  // namespace Korvane

#endif  // KORVANE_SORTEDTREENODE_H_
