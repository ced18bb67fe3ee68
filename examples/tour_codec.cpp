// Tour: the text codec turns text into native UTF-8 and back, reusing its
// scratch buffers from call to call.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include <Korvane/Codec.h>

namespace korvane_demo {
namespace {

// A codec that also shows its buffer capacity (a protected field).
class ShowingCodec : public Korvane::ASCIICodec {
 public:
  [[nodiscard]] std::int32_t capacity() const { return char_size; }
};

std::string Hex(const char* native) {
  std::string out;
  char byte[4];
  for (const char* p = native; *p != '\0'; ++p) {
    std::snprintf(byte, sizeof byte, "%02X ", static_cast<unsigned char>(*p));
    out += byte;
  }
  return out;
}

}  // namespace

void TourCodec(std::ostream& out) {
  ShowingCodec codec;
  out << "codec: new, buffers of " << codec.capacity() << " bytes\n";

  const char* native = codec.unicode2ascii(u"caf\u00E9 \u20AC5");
  out << "codec: \"" << native << "\" -> " << Hex(native) << "(" << std::strlen(native)
      << " bytes)\n";

  const Korvane::String long_text(std::u16string(200, u'\u00E9'));
  out << "codec: 200 x U+00E9 -> " << std::strlen(codec.unicode2ascii(long_text))
      << " bytes, buffers now " << codec.capacity() << " bytes\n";

  const Korvane::String back = codec.ascii2unicode("host-\xC3\xA9\xFF.local");
  out << "codec: native with a stray FF byte -> " << back << " (" << back.Length()
      << " UTF-16 units, FF became U+FFFD)\n";
}

}  // namespace korvane_demo
