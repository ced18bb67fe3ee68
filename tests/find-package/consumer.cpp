/*
 * Exits with 0 when joining "found " (6) and "Korvane" (7) gives length 13.
 */
#include <Korvane/Korvane.h>

int main() {
  const Korvane::String text = Korvane::String::Concat(u"found ", u"Korvane");
  return text.Length() == 13 ? 0 : 1;
}
