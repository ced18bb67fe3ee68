// Text conversion beside ICU and beside memcpy.
//
// ToNative: text (UTF-16) to native UTF-8 with ASCIICodec::unicode2ascii,
// whose result lives in the codec's buffer (warmed before timing, so the
// conversion runs within capacity), beside ICU's u_strToUTF8WithSub into a
// buffer made once, and beside memcpy of the text's bytes into a buffer
// made once (the floor).
// FromNative: UTF-8 to text with ASCIICodec::ascii2unicode, which returns
// new storage, beside u_strFromUTF8WithSub into a buffer allocated for each
// conversion, and beside memcpy of the UTF-8 bytes into a fresh block for
// each copy (the floor). A fresh block of a megabyte or more is mapped anew
// for each copy, so the floor faults in its pages as both conversions fault
// in their new text's (the allocator would hand a reused block back,
// already faulted in, below its mapping threshold); it has half the pages of
// a UTF-16 result, since it copies the UTF-8 bytes only.
// Texts: ASCII, and mixed text (Latin-1, CJK and emoji), of 16, 200, 1024,
// 65536 and 16 Mi code units. Names are `<Case>/<Side>/<kind>/<units>`.
// Every case reports the heap blocks and bytes of one conversion; bytes per
// second count the input's bytes.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unicode/ustring.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HeapCounter.h"
#include "Korvane/Codec.h"
#include "Korvane/runtime/String.h"

namespace {

using Korvane::bench::HeapScope;
using Korvane::bench::ReportHeap;

enum class Kind { kAscii, kMixed };

struct Sample {
  std::u16string text;
  std::string native;  // its UTF-8 form
};

std::u16string MakeText(Kind kind, std::size_t units) {
  const std::u16string piece =
      kind == Kind::kAscii ? u"The quick brown fox jumps over the lazy dog. "
                           : u"caf\u00E9 \u00FCber \u6771\u4EAC\u90FD \U0001F600 na\u00EFve ";
  std::u16string text;
  text.reserve(units + piece.size());
  while (text.size() < units) text += piece;
  text.resize(units);
  if ((text.back() & 0xFC00) == 0xD800) text.back() = u'x';  // no cut pair
  return text;
}

// Made on first use, so that a filtered-out size costs nothing.
const Sample& SampleOf(Kind kind, std::size_t units) {
  static std::map<std::pair<Kind, std::size_t>, Sample> samples;
  auto [it, made] = samples.try_emplace({kind, units});
  if (made) {
    it->second.text = MakeText(kind, units);
    it->second.native = Korvane::String(it->second.text).ToUtf8();
  }
  return it->second;
}

// Large copies: a destination inside `base` (of at least size + 4096
// bytes) whose offset in its page is half a page away from the source's.
// glibc's memcpy takes a slower path for large copies whose ends share a
// page offset, as two fresh large blocks do, and memcpy is here as the
// floor. Smaller copies take the buffer as it is.
constexpr std::size_t kLargeCopy = std::size_t{1} << 20;

std::size_t CopyBufferSize(std::size_t bytes) { return bytes >= kLargeCopy ? bytes + 4096 : bytes; }

char* CopyDestination(char* base, std::size_t bytes, const void* source) {
  if (bytes < kLargeCopy) return base;
  const auto src = reinterpret_cast<std::uintptr_t>(source) % 4096;
  const auto dst = reinterpret_cast<std::uintptr_t>(base) % 4096;
  return base + (src + 2048 + 4096 - dst) % 4096;
}

void Finish(benchmark::State& state, const HeapScope& heap, std::size_t input_bytes) {
  ReportHeap(state, heap);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input_bytes));
}

// --- ToNative ------------------------------------------------------------------

void ToNativeKorvane(benchmark::State& state, Kind kind, std::size_t units) {
  const Sample& s = SampleOf(kind, units);
  const Korvane::String text(s.text);
  Korvane::ASCIICodec codec;
  if (codec.unicode2ascii(text) != s.native) state.SkipWithError("the codec encodes differently");
  const HeapScope heap;
  for (auto _ : state) {
    char* native = codec.unicode2ascii(text);
    benchmark::DoNotOptimize(native);
    benchmark::ClobberMemory();
  }
  Finish(state, heap, 2 * units);
}

// ICU's conversion into `out`; its length, or -1 on an error.
int32_t IcuToUtf8(std::vector<char>& out, const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                     static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  return U_SUCCESS(status) ? length : -1;
}

void ToNativeIcu(benchmark::State& state, Kind kind, std::size_t units) {
  const Sample& s = SampleOf(kind, units);
  std::vector<char> out(3 * units + 1);
  const int32_t checked = IcuToUtf8(out, s.text);
  if (checked < 0 || std::string_view(out.data(), static_cast<std::size_t>(checked)) != s.native) {
    state.SkipWithError("ICU encodes differently");
  }
  const HeapScope heap;
  for (auto _ : state) {
    benchmark::DoNotOptimize(IcuToUtf8(out, s.text));
    benchmark::ClobberMemory();
  }
  Finish(state, heap, 2 * units);
}

void ToNativeMemcpy(benchmark::State& state, Kind kind, std::size_t units) {
  const Sample& s = SampleOf(kind, units);
  const std::size_t bytes = 2 * units;
  std::vector<char> out(CopyBufferSize(bytes));
  char* dst = CopyDestination(out.data(), bytes, s.text.data());
  const HeapScope heap;
  for (auto _ : state) {
    std::memcpy(dst, s.text.data(), bytes);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
  Finish(state, heap, bytes);
}

// --- FromNative ----------------------------------------------------------------

void FromNativeKorvane(benchmark::State& state, Kind kind, std::size_t units) {
  const Sample& s = SampleOf(kind, units);
  Korvane::ASCIICodec codec;
  if (codec.ascii2unicode(s.native.c_str()) != Korvane::String(s.text)) {
    state.SkipWithError("the codec decodes differently");
  }
  const HeapScope heap;
  for (auto _ : state) {
    Korvane::String text = codec.ascii2unicode(s.native.c_str());
    benchmark::DoNotOptimize(text);
  }
  Finish(state, heap, s.native.size());
}

void FromNativeIcu(benchmark::State& state, Kind kind, std::size_t units) {
  const Sample& s = SampleOf(kind, units);
  const auto capacity = static_cast<int32_t>(s.native.size() + 1);  // a unit per byte at most
  const HeapScope heap;
  for (auto _ : state) {
    std::unique_ptr<UChar[]> out(new UChar[static_cast<std::size_t>(capacity)]);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8WithSub(out.get(), capacity, &length, s.native.data(),
                         static_cast<int32_t>(s.native.size()), 0xFFFD, nullptr, &status);
    benchmark::DoNotOptimize(length);
    benchmark::DoNotOptimize(out.get());
    benchmark::ClobberMemory();
  }
  Finish(state, heap, s.native.size());
}

// A block of `size` bytes no one has touched: mapped anew from a megabyte
// on, from the heap below. A mapped block starts on a 2 MiB boundary and
// asks for huge pages, as a large String's block does, so that the floor's
// page faults are no more than the library's: left where the kernel puts
// it, a block whose size is no multiple of 2 MiB starts anywhere, and its
// first and last stretches are faulted in 4 KiB at a time.
class FreshBlock {
 public:
  explicit FreshBlock(std::size_t size) : size_(size) {
    if (size < kLargeCopy) {
      heap_.reset(new char[size]);
      return;
    }
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    const std::size_t span = size + kHugePage;
    void* const mapped =
        ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      heap_.reset(new char[size]);
      return;
    }
    const auto base = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (base + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > base) ::munmap(mapped, aligned - base);
    if (const std::uintptr_t tail = base + span - (aligned + size); tail > 0) {
      ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    }
    mapped_ = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
    static_cast<void>(::madvise(mapped_, size_, MADV_HUGEPAGE));
#endif
  }
  ~FreshBlock() {
    if (mapped_ != nullptr) ::munmap(mapped_, size_);
  }
  FreshBlock(const FreshBlock&) = delete;
  FreshBlock& operator=(const FreshBlock&) = delete;
  [[nodiscard]] char* get() const noexcept {
    return mapped_ != nullptr ? static_cast<char*>(mapped_) : heap_.get();
  }

 private:
  std::size_t size_;
  void* mapped_ = nullptr;
  std::unique_ptr<char[]> heap_;
};

void FromNativeMemcpy(benchmark::State& state, Kind kind, std::size_t units) {
  const Sample& s = SampleOf(kind, units);
  const std::size_t bytes = s.native.size();
  const HeapScope heap;
  for (auto _ : state) {
    const FreshBlock out(CopyBufferSize(bytes));
    char* dst = CopyDestination(out.get(), bytes, s.native.data());
    std::memcpy(dst, s.native.data(), bytes);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
  Finish(state, heap, bytes);
}

// --- registration ----------------------------------------------------------------

using Body = void (*)(benchmark::State&, Kind, std::size_t);

bool RegisterAll() {
  const std::pair<const char*, Body> sides[] = {
      {"ToNative/Korvane", ToNativeKorvane}, {"ToNative/ICU", ToNativeIcu},
      {"ToNative/Memcpy", ToNativeMemcpy},   {"FromNative/Korvane", FromNativeKorvane},
      {"FromNative/ICU", FromNativeIcu},     {"FromNative/Memcpy", FromNativeMemcpy},
  };
  const std::pair<const char*, Kind> kinds[] = {{"ascii", Kind::kAscii}, {"mixed", Kind::kMixed}};
  const std::size_t sizes[] = {16, 200, 1024, 65536, std::size_t{16} << 20};
  for (const auto& [side, body] : sides) {
    for (const auto& [kind_name, kind] : kinds) {
      for (const std::size_t units : sizes) {
        const std::string name = std::string(side) + "/" + kind_name + "/" + std::to_string(units);
        benchmark::RegisterBenchmark(name.c_str(), body, kind, units);
      }
    }
  }
  return true;
}

const bool kRegistered = RegisterAll();

}  // namespace
