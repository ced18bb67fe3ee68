// A program as a user writes it, built against an installed Korvane (or one
// added with add_subdirectory). It prints what a few calls across the
// library give; the test compares that with what they must give.
#include <Korvane/Korvane.h>
#include <Korvane/Version.h>

#include <iostream>
#include <memory>

namespace {

struct Console : Korvane::Object {
  void OnLog(const std::shared_ptr<Korvane::Object>&,
             const std::shared_ptr<Korvane::eventArgsLog>& e) {
    std::cout << "log " << e->get_code() << ' ' << e->get_message() << '\n';
  }
};

}  // namespace

int main() {
  using namespace Korvane;
  std::cout << "version " << KORVANE_VERSION_STRING << ' ' << KORVANE_VERSION_MAJOR << '.'
            << KORVANE_VERSION_MINOR << '.' << KORVANE_VERSION_PATCH << ' ' << KORVANE_VERSION
            << '\n';

  std::cout << "text " << String::Concat(String(u" host ").Trim(), u":", Int32::ToString(42))
            << '\n';
  try {
    (void)Int32::Parse(u"0x10");
  } catch (const FormatException&) {  // typeinfo crosses the library boundary
    std::cout << "format error caught\n";
  }

  auto server = std::make_shared<cServerAddress>();
  server->set_netAddress(u"10.1.2.3:2000");
  std::cout << "address " << server->get_netNameAddressExt() << '\n';

  auto log = std::make_shared<cLog>(false);
  log->set_flag(0x1);
  auto console = std::make_shared<Console>();
  log->add__event_log(eventHandlerLog(console, &Console::OnLog));
  const std::int32_t written = log->write(0x1, 7, u"sent");  // the inline UTF-16 path
  std::cout << "written " << written << '\n';

  auto root = std::make_shared<cSortedTreeNode>(u"fruit");
  root->set_nodes(
      {std::make_shared<cSortedTreeNode>(u"pear"), std::make_shared<cSortedTreeNode>(u"apple")});
  for (const auto& child : root->Copy()->get_nodes())
    std::cout << "node " << child->get_key() << '\n';
  return 0;
}
