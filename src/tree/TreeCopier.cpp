#include "tree/TreeCopier.h"

#include <new>
#include <typeinfo>
#include <utility>

#include "Korvane/runtime/Exception.h"
#include "runtime/ErrorText.h"
#include "runtime/OutOfMemory.h"
#include "runtime/SortedListAccess.h"
#include "tree/NodeFieldGuard.h"

namespace Korvane {

std::shared_ptr<cSortedTreeNode> cSortedTreeNode::Copy() const {
  return detail::TreeCopier::Copy(*this);
}

namespace detail {

namespace {

// Most children are plain nodes: a type comparison is cheaper than a cast.
const cSortedTreeNode* AsNode(const Object* value) noexcept {
  if (value != nullptr && typeid(*value) == typeid(cSortedTreeNode)) {
    return static_cast<const cSortedTreeNode*>(value);
  }
  return dynamic_cast<const cSortedTreeNode*>(value);
}

// A copy's node of `key` and `tag` as they are (no check, no collection).
std::shared_ptr<cSortedTreeNode> NewNode(String key, std::shared_ptr<Object> tag) {
  return std::allocate_shared<cSortedTreeNode>(NodeAllocator<cSortedTreeNode>(), std::move(key),
                                               std::move(tag), std::shared_ptr<SortedList>());
}

}  // namespace

std::shared_ptr<cSortedTreeNode> TreeCopier::Copy(const cSortedTreeNode& root) {
  return detail::OrOutOfMemory([&] { return CopyUnchecked(root); });
}

std::shared_ptr<cSortedTreeNode> TreeCopier::CopyUnchecked(const cSortedTreeNode& root) {
  // The copies' collections are new ones, so they take the process locale's
  // collation as it is now.
  TreeCopier copier(Collation::ForProcessLocale());
  copier.Enter(root);
  while (!copier.stack_.empty()) {
    const Frame& top = copier.stack_.back();
    if (top.next == top.children.size()) {
      copier.Finish();
      continue;
    }
    const Object* value = top.children[top.next].value.get();
    const cSortedTreeNode* child = AsNode(value);
    if (child == nullptr) {
      if (value == nullptr) {
        throw NullReferenceException(String(u"The children collection holds an absent child."));
      }
      throw ArgumentException(String(u"The children collection holds a value that is not a node."));
    }
    copier.Enter(*child);  // `top` is not used past this point
  }
  return std::move(copier.result_);
}

void TreeCopier::Enter(const cSortedTreeNode& node) {
  String key;
  std::shared_ptr<Object> tag;
  std::shared_ptr<SortedList> items;
  const Collation* empty_items = nullptr;
  {
    FieldGuard guard(node.state_.fields_busy);
    key = node._key;
    tag = node._tag;
    items = node._items;
    // A collection a derived class set itself stands.
    empty_items = items ? nullptr : node.state_.empty_items;
  }
  if (empty_items != nullptr && !stack_.empty()) {
    // A node that never had a collection is a leaf and on no path (a node
    // on the path had one when entered, and never loses it to this state):
    // it is copied without a frame of its own.
    auto copy = NewNode(std::move(key), std::move(tag));
    copy->state_.empty_items = &target_;  // items() makes the collection when asked
    Attach(std::move(copy));
    return;
  }
  if (!path_.Insert(&node)) {
    throw ArgumentException(String::Concat(String(u"cSortedTreeNode::Copy: the node with key "),
                                           detail::QuoteInput(key.View()),
                                           String(u" is its own descendant.")));
  }
  auto copy = NewNode(std::move(key), std::move(tag));
  if (empty_items != nullptr) {  // the top, without children yet
    stack_.push_back(Frame{&node, std::move(copy), empty_items, {}, 0, false});
    return;
  }
  if (!items) throw NullReferenceException(String(u"The node has no children collection."));
  std::vector<SortedList::Entry> children = items->Snapshot();
  stack_.push_back(Frame{&node, std::move(copy), &SortedListAccess::CollationOf(*items),
                         std::move(children), 0, false});
}

void TreeCopier::Finish() {
  Frame& top = stack_.back();
  // The snapshot came sorted and free of clashes under the source's
  // collation; children whose key changed after they were filed, or another
  // collation for the copy, can break that.
  if (top.rekeyed || top.collation != &target_) {
    SortedListAccess::SortChecked(target_, top.children);
  }
  if (top.children.empty()) {
    top.copy->state_.empty_items = &target_;  // items() makes the collection when asked
  } else {
    top.copy->_items = SortedListAccess::NewSynchronized(target_, std::move(top.children));
  }
  path_.Erase(top.source);
  std::shared_ptr<cSortedTreeNode> done = std::move(top.copy);
  stack_.pop_back();
  if (stack_.empty()) {
    result_ = std::move(done);
    return;
  }
  Attach(std::move(done));
}

void TreeCopier::Attach(std::shared_ptr<cSortedTreeNode>&& done) {
  Frame& parent = stack_.back();
  SortedList::Entry& entry = parent.children[parent.next++];
  if (!(entry.key == done->_key)) {
    entry.key = done->_key;
    parent.rekeyed = true;
  }
  entry.value = std::move(done);
}

}  // namespace detail
}  // namespace Korvane
