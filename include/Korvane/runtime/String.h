// String: immutable, nullable text of UTF-16 code units.
//
// A default-constructed String is absent (null), which is not the same as
// the empty text. Copies share one immutable, reference-counted block, so a
// String is cheap to copy and safe to read from any number of threads.
// Making a new text costs exactly one allocation; the empty text costs none.
// On x86-64 Linux, a text of 16 Mi units or more (a block of 32 MiB or
// more, which glibc's allocator would map by itself too) is mapped by
// itself, not had from operator new, aligned to 2 MiB, and asks the kernel
// (madvise, MADV_HUGEPAGE) to back it with transparent huge pages where the
// system is set to offer them: writing such a text then faults in a page
// for every 2 MiB, not for every 4 KiB, which for a fresh 32 MiB text is
// most of the time its conversion takes. The mapping goes back to the kernel
// with the text, so the advice reaches no other memory.
//
// Calling an operation on an absent String raises NullReferenceException,
// except where the operation says absent is allowed (IsNull, comparison,
// Concat, ToUtf8, printing).
//
// Text too long: no text is longer than kMaxLength units. Every operation
// of the library whose result, or a count it must give, would be longer
// than it can hold (a String, a concatenation, a decoding, a UTF-8 form of
// 2^31 - 1 bytes or more, a log line) raises ArgumentException for it,
// leaving everything unchanged: the caller asked for something out of
// range, which no amount of free memory would make possible. An allocation
// that fails for a length within range raises OutOfMemoryException.
#ifndef KORVANE_RUNTIME_STRING_H_
#define KORVANE_RUNTIME_STRING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>

#include "Korvane/Export.h"

namespace Korvane {

class KORVANE_API String {
 public:
  // The most code units a text can hold (a little under 2^30).
  static constexpr std::int32_t kMaxLength = (INT32_MAX - 64) / 2;

  // The absent text.
  String() noexcept = default;
  String(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor)

  // Text from a literal or a zero-terminated UTF-16 array; a null pointer
  // gives the absent text.
  String(const char16_t* text);  // NOLINT(google-explicit-constructor)
  // Text holding exactly these code units (embedded U+0000 included).
  // Raises ArgumentException for more than kMaxLength units.
  String(std::u16string_view text);   // NOLINT(google-explicit-constructor)
  String(const std::u16string& text)  // NOLINT(google-explicit-constructor)
      : String(std::u16string_view(text)) {}

  // Text from native (UTF-8, zero-terminated) text; absent gives the empty
  // text. Ill-formed UTF-8 decodes to U+FFFD per maximal subpart.
  [[nodiscard]] static String FromNative(const char* native);
  // Text from a UTF-8 byte range (embedded zero bytes included). Both raise
  // ArgumentException when the text would be longer than kMaxLength.
  [[nodiscard]] static String FromUtf8(std::string_view utf8);

  // A new text of `length` code units written in place by `fill(char16_t*)`,
  // in one allocation. For composing text without intermediate copies.
  // Raises ArgumentException for a negative length or one above
  // kMaxLength, OutOfMemoryException when the block cannot be had.
  template <class Fill>
  [[nodiscard]] static String Build(std::int32_t length, Fill&& fill) {
    String result(Allocate(length));
    fill(MutableData(result.rep_));
    return result;
  }

  // The same for a text whose length is known only once it is written: room
  // for `max_length` units is allocated, `fill(char16_t*)` writes at most
  // that many and returns how many it wrote (std::size_t), which is the
  // text's length. Raises as Build.
  template <class Fill>
  [[nodiscard]] static String BuildAtMost(std::int32_t max_length, Fill&& fill) {
    String result(Allocate(max_length));
    SetLength(result.rep_, fill(MutableData(result.rep_)));
    return result;
  }

  // Texts kept in another object's block, for an owner that makes one text
  // with itself in one allocation (a log record and its line). The owner
  // gives `room`, InPlaceBytes(max_length) bytes aligned as
  // std::max_align_t, and BuildInPlace writes the text there as BuildAtMost
  // does (max_length from 0 to kMaxLength; the caller checks it). Copies
  // share it as they share any text, and String frees nothing of it: when
  // the last String sharing it goes, `last(slot)` is called with the room's
  // kInPlaceSlotBytes-byte slot (aligned as std::max_align_t), where the
  // owner may keep what holds its block while copies outlive it.
  // ReleaseIfSole lets the owner drop its own String of such a text: when no
  // other String shares it, this one becomes absent with no count step and
  // `last` is not called (true); otherwise nothing changes (false). It
  // returns false for any other text.
  static constexpr std::size_t kInPlaceSlotBytes = 16;
  using InPlaceLast = void (*)(void* slot) noexcept;
  [[nodiscard]] static constexpr std::size_t InPlaceBytes(std::int32_t max_length) noexcept {
    return sizeof(InPlaceHeader) + offsetof(Rep, units) +
           (static_cast<std::size_t>(max_length) + 1) * sizeof(char16_t);
  }
  template <class Fill>
  [[nodiscard]] static String BuildInPlace(void* room, std::int32_t max_length, InPlaceLast last,
                                           Fill&& fill) {
    // A String only once `fill` has returned: when it raises, the room is
    // left as it was given, and `last` is not called.
    Rep* const rep = PlaceInPlace(room, max_length, last);
    SetLength(rep, fill(MutableData(rep)));
    return String(rep);
  }
  [[nodiscard]] static void* InPlaceSlot(void* room) noexcept {
    return static_cast<InPlaceHeader*>(room)->slot;
  }
  bool ReleaseIfSole() noexcept;

  String(const String& other) noexcept;
  String(String&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
  String& operator=(const String& other) noexcept;
  String& operator=(String&& other) noexcept {
    // Inline: the sorted list's chunks shift their entries by moves.
    if (this != &other) {
      Rep* const gone = rep_;
      rep_ = other.rep_;
      other.rep_ = nullptr;
      if (gone != nullptr) Release(gone);
    }
    return *this;
  }
  ~String();

  [[nodiscard]] bool IsNull() const noexcept { return rep_ == nullptr; }

  // Count of UTF-16 code units. Raises NullReferenceException when absent.
  [[nodiscard]] std::int32_t Length() const;
  // The code units; valid while this String (or a copy) lives. Raises
  // NullReferenceException when absent.
  [[nodiscard]] std::u16string_view View() const {
    CheckPresent();
    return {rep_->units, static_cast<std::size_t>(rep_->length)};
  }
  [[nodiscard]] const char16_t* Data() const;
  // The code unit at `index`; raises ArgumentException out of range.
  [[nodiscard]] char16_t operator[](std::int32_t index) const;

  // Joins two to four texts in order; absent parts count as empty. The
  // result is never absent. Raises ArgumentException when it would be
  // longer than kMaxLength.
  [[nodiscard]] static String Concat(const String& a, const String& b);
  [[nodiscard]] static String Concat(const String& a, const String& b, const String& c);
  [[nodiscard]] static String Concat(const String& a, const String& b, const String& c,
                                     const String& d);

  // An equal text. Raises ArgumentNullException when `text` is absent.
  [[nodiscard]] static String Copy(const String& text);

  // The first position of `ch`, or -1.
  [[nodiscard]] std::int32_t IndexOf(char16_t ch) const;
  // The text from `start` to the end, or `length` units from `start`.
  // Raises ArgumentException when the range does not lie inside the text.
  [[nodiscard]] String Substring(std::int32_t start) const;
  [[nodiscard]] String Substring(std::int32_t start, std::int32_t length) const;
  // The text without white space at either end. White space is Unicode's
  // White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
  // U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
  [[nodiscard]] String Trim() const;

  [[nodiscard]] static constexpr bool IsWhiteSpace(char16_t c) noexcept {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
  }
  // `text` without white space at either end, as Trim strips it.
  [[nodiscard]] static constexpr std::u16string_view TrimView(std::u16string_view text) noexcept {
    while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
    return text;
  }

  // UTF-8 form for printing; absent gives "". Unpaired surrogates become
  // U+FFFD.
  [[nodiscard]] std::string ToUtf8() const;

  // Two absent texts are equal; absent is not equal to empty.
  friend KORVANE_API bool operator==(const String& a, const String& b) noexcept;

 private:
  // One block per text: the count, the length and the code units with a
  // terminating zero. The empty text is one static block that is never
  // freed.
  struct Rep {
    std::atomic<std::int32_t> refs;
    std::int32_t length;
    char16_t units[1];
  };
  // What precedes an in-place text's Rep in its room.
  struct InPlaceHeader {
    alignas(std::max_align_t) unsigned char slot[kInPlaceSlotBytes];
    InPlaceLast last;
  };
  // Set in an in-place text's count, above any count of copies.
  static constexpr std::int32_t kInPlaceFlag = std::int32_t{1} << 30;
  // Set in the count of a text mapped by itself (a large one).
  static constexpr std::int32_t kMappedFlag = std::int32_t{1} << 29;
  static Rep* PlaceInPlace(void* room, std::int32_t max_length, InPlaceLast last) noexcept;
  static void LastInPlace(Rep* rep) noexcept;
  explicit String(Rep* rep) noexcept : rep_(rep) {}
  static Rep* Allocate(std::int32_t length);
  static char16_t* MutableData(Rep* rep) noexcept;
  // Shortens a block from Allocate to `length` units (at most its own).
  static void SetLength(Rep* rep, std::size_t length) noexcept;
  static String Join(std::initializer_list<const String*> parts);
  void CheckPresent() const {
    if (rep_ == nullptr) [[unlikely]] {
      ThrowAbsent();
    }
  }
  [[noreturn]] static void ThrowAbsent();
  static void Release(Rep* rep) noexcept;

  Rep* rep_ = nullptr;
};

// Prints the UTF-8 form; an absent text prints as "(null)".
KORVANE_API std::ostream& operator<<(std::ostream& out, const String& text);

}  // namespace Korvane

#endif  // KORVANE_RUNTIME_STRING_H_
