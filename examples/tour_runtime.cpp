// Tour: the runtime layer's text, integers, errors and trace output.
#include <ostream>

#include <Korvane/Runtime.h>

namespace korvane_demo {

void TourRuntime(std::ostream& out) {
  using namespace Korvane;
  const String host = String(u"  example.test ").Trim();
  // White space around the digits is skipped and ToString prints plain digits, so the joined text
  // is "example.test:2000".
  const std::int32_t port = Int32::Parse(u" 2000 ");
  out << "runtime: \"" << host << "\" and port " << port << " make "
      << String::Concat(host, u":", Int32::ToString(port)) << '\n';
  out << "runtime: absent text is " << String() << ", empty text has length "
      << String(u"").Length() << '\n';
  // After the "0", "x" is neither a digit nor white space, so this is a format error, not an
  // overflow.
  try {
    (void)Int32::Parse(u"0x10");
  } catch (const FormatException& e) {
    out << "runtime: Int32::Parse(\"0x10\") raised FormatException: " << e.Message() << '\n';
  }
}

}  // namespace korvane_demo
