// Helpers shared by the sorted tree tests.
#ifndef KORVANE_TESTS_TREE_TREETESTSUPPORT_H_
#define KORVANE_TESTS_TREE_TREETESTSUPPORT_H_

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Korvane/SortedTreeNode.h"

namespace Korvane::testing {

using NodePtr = std::shared_ptr<cSortedTreeNode>;

inline NodePtr Node(const String& key, std::shared_ptr<Object> tag = nullptr) {
  return std::make_shared<cSortedTreeNode>(key, std::move(tag));
}

inline std::vector<String> KeysOf(const cSortedTreeNode::NodeArray& nodes) {
  std::vector<String> keys;
  for (const auto& node : nodes) keys.push_back(node ? node->get_key() : String());
  return keys;
}

inline std::vector<String> ChildKeys(const cSortedTreeNode& node) {
  return KeysOf(node.get_nodes());
}

// Sets LC_ALL for the object's life and puts it back.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* locale) {
    if (const char* old = std::getenv("LC_ALL")) saved_ = old;
    setenv("LC_ALL", locale, 1);
  }
  ~ScopedLocale() {
    if (saved_) {
      setenv("LC_ALL", saved_->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Runs a test under the C locale (ICU root collation).
class RootCollation : public ScopedLocale {
 public:
  RootCollation() : ScopedLocale("C") {}
};

}  // namespace Korvane::testing

#endif  // KORVANE_TESTS_TREE_TREETESTSUPPORT_H_
