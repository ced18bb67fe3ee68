// ASCIICodec: text to native (UTF-8, zero-terminated) text and back, through
// two scratch buffers that the codec keeps between calls.
//
// A codec owns two buffers of equal capacity, `char_size` bytes: `p_char`,
// where unicode2ascii puts its result, and `p_gc_byte`, the work area of the
// UTF-8 encoding and decoding. A new codec has 256 bytes in each. They grow
// (through set_char) when a conversion needs more, never shrink, and are
// reused from call to call, so conversions within the current capacity
// allocate nothing: unicode2ascii makes no allocation at all, ascii2unicode
// only the one block of the text it returns (none for empty text).
//
// Not thread-safe: every conversion writes the scratch buffers, so a codec
// must not be used by two threads at once. Different codecs are independent.
//
// Choices made here:
// - unicode2ascii gives the whole UTF-8 form of the text, growing the
//   buffers to its length plus one when it does not fit, so non-ASCII text
//   converts whole (U+00E9 gives C3 A9) and never raises for lack of room.
// - Ill-formed UTF-8 given to ascii2unicode decodes to one U+FFFD per
//   maximal subpart, and an unpaired surrogate given to unicode2ascii
//   encodes as EF BF BD: what UTF8Encoding, the base, does.
// - A text or native text whose UTF-8 form is 2^31 - 1 bytes or longer
//   (more than a 32-bit capacity can hold) raises ArgumentException.
#ifndef KORVANE_CODEC_H_
#define KORVANE_CODEC_H_

#include <cstdint>

#include "Korvane/Export.h"
#include "Korvane/runtime/String.h"
#include "Korvane/runtime/UTF8Encoding.h"

namespace Korvane {

class KORVANE_API ASCIICodec : public UTF8Encoding {
 public:
  // A codec with both buffers at 256 bytes. Raises OutOfMemoryException
  // when they cannot be had.
  ASCIICodec();
  // Frees both buffers; pointers returned by unicode2ascii die with them.
  ~ASCIICodec() override;
  ASCIICodec(const ASCIICodec&) = delete;
  ASCIICodec& operator=(const ASCIICodec&) = delete;

  // The UTF-8 form of `str`, zero-terminated, in p_char. It ends just before
  // the first U+0000 of `str`, if any; the bytes after that end, up to the
  // form's length, are zero. Grows both buffers to the form's length plus
  // one when it is `char_size` bytes or longer. The pointer stays valid, and
  // shows each newer result, until a conversion grows the buffers or the
  // codec is destroyed.
  // Raises NullReferenceException for an absent `str`, OutOfMemoryException
  // when growing fails, ArgumentException for a form too long for the
  // buffers (see above). Then `char_size`, both buffers and p_char's
  // contents are unchanged (p_gc_byte's contents are scratch).
  [[nodiscard]] char* unicode2ascii(const String& str);

  // `sz`, zero-terminated UTF-8, as text (never absent). Its n bytes before
  // the zero and the zero are copied into p_gc_byte and decoded (the same
  // bytes: read from `sz` itself when it lies apart from p_gc_byte, and as
  // they were before the copy when it overlaps it); both buffers first grow
  // to n + 1 bytes when n >= `char_size`. p_char is written only by such
  // growth, which leaves it holding an empty text.
  // Raises NullReferenceException for an absent `sz` and ArgumentException
  // for n >= 2^31 - 1, leaving the codec unchanged; OutOfMemoryException
  // when growing fails (the codec unchanged) or when making the text fails
  // (the buffers then keep any growth, p_char is untouched).
  [[nodiscard]] String ascii2unicode(const char* sz);

 protected:
  // Makes both buffers hold at least `sz` bytes and a terminating zero, and
  // returns true. If `sz` < `char_size` nothing changes. Otherwise it makes
  // two new buffers of `sz` + 1 bytes, and only when both exist releases the
  // old ones (whose contents are not carried over; p_char starts as an empty
  // text) and sets `char_size` to `sz` + 1. Raises OutOfMemoryException when
  // a buffer cannot be had, ArgumentException when `sz` + 1 would not fit in
  // `char_size`; the codec is then exactly as it was.
  bool set_char(std::int32_t sz);

  char* p_char = nullptr;             // native scratch; unicode2ascii's result
  std::int32_t char_size = 0;         // capacity of both buffers, in bytes
  std::uint8_t* p_gc_byte = nullptr;  // byte scratch of GetBytes and GetString
};

}  // namespace Korvane

#endif  // KORVANE_CODEC_H_
