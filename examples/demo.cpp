// A tour of Korvane: each section shows one building block at work.
#include <iostream>

#include <Korvane/Korvane.h>

int main() {
  using Korvane::String;
  String hello = String::Concat(u"Hello, ", u"Korvane");
  std::cout << hello << " (" << hello.Length() << " UTF-16 units)\n";
  return 0;
}
