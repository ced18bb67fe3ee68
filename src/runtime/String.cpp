#include "Korvane/runtime/String.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>

#include "Korvane/runtime/Exception.h"
#include "runtime/OutOfMemory.h"
#include "runtime/Utf8.h"

namespace Korvane {

namespace {

struct StaticEmpty {
  std::atomic<std::int32_t> refs{1};
  std::int32_t length = 0;
  char16_t units[1] = {0};
};
StaticEmpty g_empty;

#if defined(__linux__) && defined(__x86_64__) && defined(MADV_HUGEPAGE)
#define KORVANE_MAPPED_TEXTS 1

// A text whose block is this large or more is mapped by itself, aligned to
// a huge page of the x86-64 page tables (2 MiB), and the kernel is asked to
// back its whole huge pages with huge pages where the system offers them
// (transparent huge pages set to "madvise" or "always"). Writing a text that
// large faults in its pages as it goes, a trap for every 4 KiB, and those
// faults cost more than the writing. The size is the one from which glibc's
// allocator maps every block by itself (its largest mapping threshold), so
// such a text faults in all its pages in any case; a smaller block the
// allocator may hand back from memory already faulted in, which a fresh
// mapping would only make slower. The mapping is the text's own and goes
// back to the kernel with it, so the advice never outlives the text nor
// reaches memory the process's allocator hands out for anything else. A
// refusal changes nothing but the speed.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
constexpr std::size_t kMappedBytes = std::size_t{32} << 20;
constexpr std::size_t kPageBytes = 4096;

// What precedes the Rep of a mapped text: the mapping's length.
struct alignas(std::max_align_t) MappedHeader {
  std::size_t mapping_bytes;
};

// A mapping of at least `bytes` plus the header, starting on a huge page;
// nullptr when the kernel has none to give.
void* MapBlock(std::size_t bytes) noexcept {
  const std::size_t wanted = (sizeof(MappedHeader) + bytes + kPageBytes - 1) & ~(kPageBytes - 1);
  // Mapped a huge page longer, then trimmed at both ends to the aligned part.
  const std::size_t span = wanted + kHugePageBytes;
  void* const mapped =
      ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto base = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (base + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  if (aligned > base) ::munmap(mapped, aligned - base);
  if (const std::uintptr_t tail = base + span - (aligned + wanted); tail > 0) {
    ::munmap(reinterpret_cast<void*>(aligned + wanted), tail);
  }
  void* const block = reinterpret_cast<void*>(aligned);
  static_cast<void>(::madvise(block, wanted, MADV_HUGEPAGE));
  static_cast<MappedHeader*>(block)->mapping_bytes = wanted;
  return static_cast<char*>(block) + sizeof(MappedHeader);
}

void UnmapBlock(void* rep) noexcept {
  auto* const header =
      reinterpret_cast<MappedHeader*>(static_cast<char*>(rep) - sizeof(MappedHeader));
  ::munmap(header, header->mapping_bytes);
}
#endif

}  // namespace

String::Rep* String::Allocate(std::int32_t length) {
  if (length < 0) throw ArgumentException(u"A text cannot have a negative length.");
  if (length > kMaxLength) detail::ThrowTextTooLong();
  if (length == 0) return reinterpret_cast<Rep*>(&g_empty);
  const std::size_t bytes =
      offsetof(Rep, units) + (static_cast<std::size_t>(length) + 1) * sizeof(char16_t);
  std::int32_t flags = 0;
  void* block = nullptr;
#if defined(KORVANE_MAPPED_TEXTS)
  if (bytes >= kMappedBytes) {
    block = MapBlock(bytes);
    if (block == nullptr) throw OutOfMemoryException();
    flags = kMappedFlag;
  }
#endif
  if (block == nullptr) {
    block = detail::OrOutOfMemory([bytes] { return ::operator new(bytes); });
  }
  Rep* rep = static_cast<Rep*>(block);
  new (&rep->refs) std::atomic<std::int32_t>(flags | 1);
  rep->length = length;
  rep->units[length] = 0;
  return rep;
}

char16_t* String::MutableData(Rep* rep) noexcept { return rep->units; }

// The empty text's static block has length 0 already, and only 0 fits it.
void String::SetLength(Rep* rep, std::size_t length) noexcept {
  if (static_cast<std::size_t>(rep->length) == length) return;
  rep->length = static_cast<std::int32_t>(length);
  rep->units[length] = 0;
}

namespace {
inline bool IsStatic(const void* rep) noexcept { return rep == &g_empty; }
}  // namespace

String::String(const char16_t* text) {
  // A null pointer leaves the text absent, not empty.
  if (text == nullptr) return;
  *this = String(std::u16string_view(text));
}

String::String(std::u16string_view text) {
  if (text.size() > static_cast<std::size_t>(kMaxLength)) detail::ThrowTextTooLong();
  rep_ = Allocate(static_cast<std::int32_t>(text.size()));
  // An empty view may have a null data pointer, which memcpy must not get.
  if (!text.empty()) std::memcpy(rep_->units, text.data(), text.size() * sizeof(char16_t));
}

String String::FromNative(const char* native) {
  // Unlike the constructor above, null gives the empty text here.
  if (native == nullptr) return String(u"");
  return detail::DecodeUtf8(std::string_view(native));
}

String String::FromUtf8(std::string_view utf8) { return detail::DecodeUtf8(utf8); }

String::String(const String& other) noexcept : rep_(other.rep_) {
  // Relaxed order is enough, since `other` keeps the block alive meanwhile.
  if (rep_ && !IsStatic(rep_)) rep_->refs.fetch_add(1, std::memory_order_relaxed);
}

String& String::operator=(const String& other) noexcept {
  // The new block is counted before `copy` releases the old one, so assigning a text to itself
  // keeps its block.
  String copy(other);
  std::swap(rep_, copy.rep_);
  return *this;
}

// `room` must hold the header, the head of Rep and max_length + 1 units. The flag keeps the count
// from ever equalling a plain 1, so Release cannot pass this memory to operator delete.
String::Rep* String::PlaceInPlace(void* room, std::int32_t max_length, InPlaceLast last) noexcept {
  auto* const header = static_cast<InPlaceHeader*>(room);
  header->last = last;
  Rep* const rep = reinterpret_cast<Rep*>(static_cast<char*>(room) + sizeof(InPlaceHeader));
  new (&rep->refs) std::atomic<std::int32_t>(kInPlaceFlag | 1);
  rep->length = max_length;
  rep->units[max_length] = 0;
  return rep;
}

// Steps back over the header that PlaceInPlace put before the Rep, so it fits flagged blocks only.
void String::LastInPlace(Rep* rep) noexcept {
  auto* const header =
      reinterpret_cast<InPlaceHeader*>(reinterpret_cast<char*>(rep) - sizeof(InPlaceHeader));
  header->last(header->slot);
}

// The count is read with acquire order so that every other holder's reads
// of the text happen before the owner frees the room.
bool String::ReleaseIfSole() noexcept {
  // On success the callback does not run and the room is the caller's again; on false the text is
  // unchanged.
  if (rep_ == nullptr || IsStatic(rep_) ||
      rep_->refs.load(std::memory_order_acquire) != (kInPlaceFlag | 1)) {
    return false;
  }
  rep_ = nullptr;
  return true;
}

// A count of one read with acquire order means this String is the block's
// only holder: no other thread can take a copy of it, every earlier holder's
// release happened before, and the block is freed with no read-modify-write.
void String::Release(Rep* rep) noexcept {
  if (IsStatic(rep)) return;
  if (rep->refs.load(std::memory_order_acquire) == 1) {
    ::operator delete(rep);
    return;
  }
  const std::int32_t old = rep->refs.fetch_sub(1, std::memory_order_acq_rel);
  if (old == 1) {
    ::operator delete(rep);
  } else if (old == (kInPlaceFlag | 1)) [[unlikely]] {
    LastInPlace(rep);
  }
#if defined(KORVANE_MAPPED_TEXTS)
  else if (old == (kMappedFlag | 1)) [[unlikely]] {
    UnmapBlock(rep);
  }
#endif
}

String::~String() {
  if (rep_ != nullptr) Release(rep_);
}

// Out of line and cold, so that the inline test costs one branch.
[[gnu::cold]] void String::ThrowAbsent() { throw NullReferenceException(u"The text is absent."); }

std::int32_t String::Length() const {
  CheckPresent();
  return rep_->length;
}

const char16_t* String::Data() const {
  CheckPresent();
  return rep_->units;
}

char16_t String::operator[](std::int32_t index) const {
  CheckPresent();
  // The index of the closing zero, equal to the length, is refused too.
  if (index < 0 || index >= rep_->length) throw ArgumentException(u"Index out of range.");
  return rep_->units[index];
}

String String::Join(std::initializer_list<const String*> parts) {
  // Summed in 64 bits, so that the total cannot wrap before it is checked.
  std::int64_t total = 0;
  for (const String* s : parts) {
    if (s->rep_) total += s->rep_->length;
  }
  if (total > kMaxLength) detail::ThrowTextTooLong();
  return Build(static_cast<std::int32_t>(total), [&](char16_t* out) {
    for (const String* s : parts) {
      // Skips what added nothing to the total, so the copies fill exactly that many units.
      if (s->rep_ && s->rep_->length > 0) {
        std::memcpy(out, s->rep_->units,
                    static_cast<std::size_t>(s->rep_->length) * sizeof(char16_t));
        out += s->rep_->length;
      }
    }
  });
}

String String::Concat(const String& a, const String& b) { return Join({&a, &b}); }
String String::Concat(const String& a, const String& b, const String& c) {
  return Join({&a, &b, &c});
}
String String::Concat(const String& a, const String& b, const String& c, const String& d) {
  return Join({&a, &b, &c, &d});
}

String String::Copy(const String& text) {
  if (text.IsNull()) throw ArgumentNullException(u"str");
  return text;  // immutable: sharing the block is an equal text
}

std::int32_t String::IndexOf(char16_t ch) const {
  const std::u16string_view v = View();
  const std::size_t at = v.find(ch);
  return at == std::u16string_view::npos ? -1 : static_cast<std::int32_t>(at);
}

String String::Substring(std::int32_t start) const {
  CheckPresent();
  // A start equal to the length is allowed and gives the empty text.
  if (start < 0 || start > rep_->length) {
    throw ArgumentException(u"Substring range lies outside the text.");
  }
  return Substring(start, rep_->length - start);
}

String String::Substring(std::int32_t start, std::int32_t length) const {
  CheckPresent();
  // Compares with what is left because start + length could overflow: in a text of 5, start 2 and
  // length 2147483647 fail as more than 3.
  if (start < 0 || length < 0 || start > rep_->length || length > rep_->length - start) {
    throw ArgumentException(u"Substring range lies outside the text.");
  }
  // The whole text shares its block instead of being copied.
  if (start == 0 && length == rep_->length) return *this;
  return String(std::u16string_view(rep_->units + start, static_cast<std::size_t>(length)));
}

String String::Trim() const {
  const std::u16string_view v = View();
  const std::u16string_view kept = TrimView(v);
  // `kept` must point into `v`, as the distance between them is the start. When nothing is
  // trimmed, Substring returns the shared block.
  return Substring(static_cast<std::int32_t>(kept.data() - v.data()),
                   static_cast<std::int32_t>(kept.size()));
}

std::string String::ToUtf8() const {
  if (rep_ == nullptr) return {};
  const std::u16string_view v = View();
  // EncodeUtf8 checks no room, so the buffer gets its exact size first.
  std::string out(detail::Utf8Length(v), '\0');
  detail::EncodeUtf8(v, out.data());
  return out;
}

bool operator==(const String& a, const String& b) noexcept {
  // Also true for two absent texts; an absent and an empty one differ.
  if (a.rep_ == b.rep_) return true;
  if (a.rep_ == nullptr || b.rep_ == nullptr) return false;
  // Equal lengths come first, so that memcmp stays within both blocks.
  return a.rep_->length == b.rep_->length &&
         std::memcmp(a.rep_->units, b.rep_->units,
                     static_cast<std::size_t>(a.rep_->length) * sizeof(char16_t)) == 0;
}

std::ostream& operator<<(std::ostream& out, const String& text) {
  if (text.IsNull()) return out << "(null)";
  return out << text.ToUtf8();
}

}  // namespace Korvane
