// Tour: a sorted tree, its deep copy, and the checks a copy makes.
#include <ostream>
#include <string>

#include <Korvane/Runtime.h>
#include <Korvane/SortedTreeNode.h>

namespace korvane_demo {

namespace {

void Print(std::ostream& out, const Korvane::cSortedTreeNode& node, int depth) {
  out << "tree: " << std::string(static_cast<std::size_t>(2 * depth), ' ') << node.get_key()
      << '\n';
  for (const auto& child : node.get_nodes()) Print(out, *child, depth + 1);
}

}  // namespace

void TourTree(std::ostream& out) {
  using namespace Korvane;
  auto make = [](const char16_t* key) { return std::make_shared<cSortedTreeNode>(key); };
  const auto root = make(u"fruit");
  const auto banana = make(u"banana");
  root->set_nodes({make(u"pear"), banana, make(u"Apple"), make(u"apple")});
  banana->set_nodes({make(u"ripe"), make(u"green")});
  Print(out, *root, 0);  // children in collation order: apple, Apple, banana, pear

  const auto copy = root->Copy();
  banana->set_nodes({});  // the copy has nodes of its own
  out << "tree: the copy still has " << copy->get_nodes()[2]->get_nodes().size()
      << " kinds of banana, the source " << banana->get_nodes().size() << '\n';

  try {
    root->set_nodes({make(u"kiwi"), make(u"kiwi")});
  } catch (const ArgumentException& e) {
    out << "tree: set_nodes raised ArgumentException (" << e.Message()
        << "), children kept: " << root->get_nodes().size() << '\n';
  }

  banana->items()->Add(u"loop", root);  // the root becomes its own descendant
  try {
    (void)root->Copy();
  } catch (const ArgumentException& e) {
    out << "tree: Copy raised ArgumentException: " << e.Message() << '\n';
  }
  banana->items()->Clear();  // break the cycle so the nodes can be freed
}

}  // namespace korvane_demo
