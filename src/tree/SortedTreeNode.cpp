#include "Korvane/SortedTreeNode.h"

#include <new>
#include <utility>

#include "Korvane/runtime/Exception.h"
#include "runtime/Collation.h"
#include "runtime/OutOfMemory.h"
#include "runtime/SortedListAccess.h"
#include "tree/ListTeardown.h"
#include "tree/NodeFieldGuard.h"

namespace Korvane {

namespace {

String CheckedKey(const String& key, std::u16string_view param) {
  if (key.IsNull()) throw ArgumentNullException(param);
  return String::Copy(key);
}

const detail::Collation& ProcessCollation() {
  return detail::OrOutOfMemory(
      []() -> const detail::Collation& { return detail::Collation::ForProcessLocale(); });
}

std::shared_ptr<SortedList> CheckedItems(const cSortedTreeNode& node) {
  std::shared_ptr<SortedList> list = node.items();
  if (!list) throw NullReferenceException(String(u"The node has no children collection."));
  return list;
}

}  // namespace

cSortedTreeNode::cSortedTreeNode(String key, std::shared_ptr<Object> tag,
                                 std::shared_ptr<SortedList> items) noexcept
    : _key(std::move(key)), _tag(std::move(tag)), _items(std::move(items)) {}

cSortedTreeNode::cSortedTreeNode() : cSortedTreeNode(String(u""), nullptr) {}

cSortedTreeNode::cSortedTreeNode(const String& Key) : cSortedTreeNode(Key, nullptr) {}

cSortedTreeNode::cSortedTreeNode(const String& Key, std::shared_ptr<Object> tag)
    : cSortedTreeNode(CheckedKey(Key, u"Key"), std::move(tag), nullptr) {
  // The collection is made when first asked for: most nodes stay leaves.
  state_.empty_items = &ProcessCollation();
}

// Releasing a deep tree takes a loop instead of one stack frame chain per
// level: collections let go of inside an outer release are chained through
// themselves and released by the outermost one, without allocating.
cSortedTreeNode::~cSortedTreeNode() {
  if (_items) detail::ListTeardown::Run(std::move(_items));
}

String cSortedTreeNode::get_key() const {
  detail::FieldGuard guard(state_.fields_busy);
  return _key;
}

void cSortedTreeNode::set_key(const String& value) {
  String key = CheckedKey(value, u"value");
  detail::FieldGuard guard(state_.fields_busy);
  std::swap(_key, key);
}

std::shared_ptr<Object> cSortedTreeNode::get_tag() const {
  detail::FieldGuard guard(state_.fields_busy);
  return _tag;
}

void cSortedTreeNode::set_tag(std::shared_ptr<Object> value) {
  {
    detail::FieldGuard guard(state_.fields_busy);
    std::swap(_tag, value);
  }  // the old tag is released here, outside the guard
}

std::shared_ptr<SortedList> cSortedTreeNode::items() const {
  const detail::Collation* collation = nullptr;
  {
    detail::FieldGuard guard(state_.fields_busy);
    // A derived class may have set _items itself: a present one stands.
    if (state_.empty_items == nullptr || _items) return _items;
    collation = state_.empty_items;
  }
  // Make the empty collection outside the guard; the first caller to come
  // back installs its own, any other lets go of its one after the guard.
  std::shared_ptr<SortedList> made;
  detail::OrOutOfMemory([&] { made = detail::SortedListAccess::NewSynchronized(*collation); });
  detail::FieldGuard guard(state_.fields_busy);
  if (state_.empty_items != nullptr && !_items) std::swap(_items, made);  // `made` is now absent
  state_.empty_items = nullptr;
  return _items;
}

void cSortedTreeNode::items(std::shared_ptr<SortedList> value) {
  {
    detail::FieldGuard guard(state_.fields_busy);
    std::swap(_items, value);
    state_.empty_items = nullptr;
  }
}

cSortedTreeNode::NodeArray cSortedTreeNode::get_nodes() const {
  return detail::OrOutOfMemory([&] {
    // One operation on the collection: a state it really had.
    const std::vector<std::shared_ptr<Object>> values = CheckedItems(*this)->GetValueList();
    NodeArray nodes;
    nodes.reserve(values.size());
    for (const auto& value : values) {
      auto node = std::dynamic_pointer_cast<cSortedTreeNode>(value);
      if (!node && value) {
        throw ArgumentException(
            String(u"The children collection holds a value that is not a node."));
      }
      nodes.push_back(std::move(node));  // an absent value stays absent
    }
    return nodes;
  });
}

void cSortedTreeNode::set_nodes(const NodeArray& nd) {
  const std::shared_ptr<SortedList> list = CheckedItems(*this);
  detail::OrOutOfMemory([&] {
    std::vector<SortedList::Entry> entries;
    entries.reserve(nd.size());
    for (const auto& node : nd) {
      if (!node) {
        // A clash before the absent element comes first in array order.
        detail::SortedListAccess::SortChecked(detail::SortedListAccess::CollationOf(*list),
                                              entries);
        throw NullReferenceException(String(u"The array of nodes holds an absent node."));
      }
      entries.push_back({node->get_key(), node});
    }
    list->Assign(std::move(entries));  // sorts and checks first, then swaps in one operation
  });
}

}  // namespace Korvane
