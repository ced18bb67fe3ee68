// How the fuzz targets read their input bytes. Each target's input format
// is its reads in order, and the saved corpora keep their meaning only as
// long as these reads stay as they are: add a new read rather than change
// one.
//
// Past the end every read gives zero bytes (a byte of 0, an empty text), so
// a short input is a valid one. Read each value in a statement of its own
// (or inside one braced initialiser): two reads as arguments of one call
// run in an order the compiler picks, and a replay built by another
// compiler would read another stream.
#ifndef KORVANE_FUZZ_FUZZINPUT_H_
#define KORVANE_FUZZ_FUZZINPUT_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz {

// The UTF-16 code unit stored little-endian in bytes[0] and bytes[1].
inline char16_t Utf16UnitAt(const std::uint8_t* bytes) {
  return static_cast<char16_t>(bytes[0] | (bytes[1] << 8));
}

// `size` bytes read as little-endian UTF-16 code units; an odd last byte
// is left out.
inline std::u16string Utf16Units(const std::uint8_t* data, std::size_t size) {
  std::u16string units(size / 2, u'\0');
  for (std::size_t k = 0; k < units.size(); ++k) units[k] = Utf16UnitAt(data + 2 * k);
  return units;
}

// Reads an input from its start, one value at a time. The input is not
// copied: it must outlive the reader and the texts it hands out.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // Whether every byte has been read.
  [[nodiscard]] bool Empty() const { return pos_ >= size_; }

  // The next byte (0 past the end).
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  // The next four bytes as one number, the first the most significant.
  std::uint32_t Word() {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = (w << 8) | Byte();
    return w;
  }

  // A text of up to `max` bytes: a length byte (taken modulo max + 1), then
  // that many bytes, fewer where the input ends first.
  std::string_view Bytes(std::size_t max) {
    // The length byte first: the room left is what follows it.
    const std::size_t wanted = Byte() % (max + 1);
    const std::size_t n = std::min<std::size_t>(wanted, size_ - pos_);
    const std::string_view bytes(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return bytes;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace fuzz

#endif  // KORVANE_FUZZ_FUZZINPUT_H_
