// ASCIICodec: text to native (UTF-8, zero-terminated) text and back, through
// two scratch buffers that the codec keeps between calls.
//
// (Declaration fixed by the lead so other areas can build against it; the
// codec's owner completes the contract comments.)
#ifndef KORVANE_CODEC_H_
#define KORVANE_CODEC_H_

#include <cstdint>

#include "Korvane/runtime/String.h"
#include "Korvane/runtime/UTF8Encoding.h"

namespace Korvane {

class ASCIICodec : public UTF8Encoding {
 public:
  ASCIICodec();
  ~ASCIICodec() override;
  ASCIICodec(const ASCIICodec&) = delete;
  ASCIICodec& operator=(const ASCIICodec&) = delete;

  // The UTF-8 form of `str`, zero-terminated, in the codec's own buffer;
  // valid until the next conversion on this codec. Raises
  // NullReferenceException for an absent `str`.
  [[nodiscard]] char* unicode2ascii(const String& str);

  // `sz` (zero-terminated UTF-8) as text. Raises NullReferenceException for
  // an absent `sz`.
  [[nodiscard]] String ascii2unicode(const char* sz);

 protected:
  // Makes both buffers hold at least `sz` bytes and a terminating zero.
  bool set_char(std::int32_t sz);

  char* p_char = nullptr;          // native scratch; unicode2ascii's result
  std::int32_t char_size = 0;      // capacity of both buffers, in bytes
  std::uint8_t* p_gc_byte = nullptr;  // byte scratch
};

}  // namespace Korvane

#endif  // KORVANE_CODEC_H_
