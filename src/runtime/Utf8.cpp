#include "runtime/Utf8.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "Korvane/runtime/Exception.h"

namespace Korvane::detail {
namespace {

#if defined(__x86_64__)
// Whether the CPU has what the AVX-512 path uses and the operating system
// saves the opmask and 512-bit register state on a switch (XCR0 bits 1, 2,
// 5, 6 and 7); this file is built for the baseline, so it may ask on any CPU.
// It may be asked during static initialisation (a benchmark's rows), hence
// the explicit init of the feature bits.
bool Avx512Usable() noexcept {
  __builtin_cpu_init();
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) return false;
  unsigned xcr0 = 0;
  unsigned xcr0_high = 0;
  asm volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
  constexpr unsigned kZmmState = 0xE6;
  return (xcr0 & kZmmState) == kZmmState && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}
#endif

const Utf8Kernel* KernelOf(Utf8Path path) noexcept {
  switch (path) {
#if defined(__x86_64__)
    case Utf8Path::kAvx512:
      return Avx512Usable() ? &Avx512Utf8Kernel() : nullptr;
    case Utf8Path::kAvx2:
      return __builtin_cpu_supports("avx2") ? &Avx2Utf8Kernel() : nullptr;
    case Utf8Path::kSse2:
      return &Sse2Utf8Kernel();
#else
    case Utf8Path::kAvx512:
    case Utf8Path::kAvx2:
    case Utf8Path::kSse2:
      return nullptr;
#endif
    case Utf8Path::kScalar:
      return &ScalarUtf8Kernel();
  }
  return nullptr;
}

Utf8Path FastestPath() noexcept {
  for (Utf8Path path : {Utf8Path::kAvx512, Utf8Path::kAvx2, Utf8Path::kSse2}) {
    if (KernelOf(path) != nullptr) return path;
  }
  return Utf8Path::kScalar;
}

// The path in use, chosen once, at the first conversion.
struct Active {
  std::atomic<Utf8Path> path{FastestPath()};
  std::atomic<const Utf8Kernel*> kernel{KernelOf(path.load())};
};

Active& ActivePath() noexcept {
  static Active active;
  return active;
}

inline const Utf8Kernel& K() noexcept {
  return *ActivePath().kernel.load(std::memory_order_relaxed);
}

// Text up to this many bytes is decoded once, onto the stack, and copied
// into its block; longer text is counted fast and decoded in place.
constexpr std::size_t kStackUnits = 512;

// Decodes into a text of exactly `length` units; false (and no text) when
// the bytes do not give exactly that many.
bool DecodeExactly(std::string_view bytes, std::size_t length, String* text) {
  if (length > static_cast<std::size_t>(String::kMaxLength)) ThrowTextTooLong();
  std::size_t written = 0;
  String made = String::Build(static_cast<std::int32_t>(length), [&](char16_t* out) {
    // As many units as bytes (ASCII): room for any decoding of them, so the
    // loop without room checks can run.
    written =
        length == bytes.size() ? K().decode(bytes, out) : K().decode_bounded(bytes, out, length);
  });
  if (written != length) return false;
  *text = std::move(made);
  return true;
}

}  // namespace

void ThrowTextTooLong() { throw ArgumentException(u"The text is too long."); }

bool Utf8PathAvailable(Utf8Path path) noexcept { return KernelOf(path) != nullptr; }

Utf8Path CurrentUtf8Path() noexcept { return ActivePath().path.load(); }

bool SetUtf8Path(Utf8Path path) noexcept {
  const Utf8Kernel* kernel = KernelOf(path);
  if (kernel == nullptr) return false;
  ActivePath().kernel.store(kernel);
  ActivePath().path.store(path);
  return true;
}

std::size_t Utf8Length(std::u16string_view text) noexcept { return K().utf8_length(text); }

std::size_t EncodeUtf8(std::u16string_view text, char* out) noexcept {
  return K().encode(text, out);
}

std::size_t EncodeUtf8Bounded(std::u16string_view text, char* out, std::size_t capacity) noexcept {
  // Every unit gives at most three bytes: with that much room no check is
  // needed on the way.
  if (capacity / 3 >= text.size()) return K().encode(text, out);
  return K().encode_bounded(text, out, capacity);
}

std::size_t Utf16Length(std::string_view bytes) noexcept { return K().utf16_length(bytes); }

std::size_t DecodeUtf8(std::string_view bytes, char16_t* out, std::size_t capacity) noexcept {
  if (capacity >= bytes.size()) return K().decode(bytes, out);
  if (capacity < Utf16Length(bytes)) return 0;
  return K().decode_bounded(bytes, out, capacity);
}

String DecodeUtf8(std::string_view bytes) {
  if (bytes.empty()) return String(u"");
  if (bytes.size() <= kStackUnits) {
    char16_t units[kStackUnits];
    const std::size_t n = K().decode(bytes, units);
    return String(std::u16string_view(units, n));
  }
  // One pass over well-formed text: its length comes from a fast count.
  // Ill-formed text may decode to another length; it is then counted
  // exactly and decoded again.
  String text;
  if (DecodeExactly(bytes, K().count_units(bytes), &text)) return text;
  const bool decoded = DecodeExactly(bytes, Utf16Length(bytes), &text);
  static_cast<void>(decoded);  // an exact count always decodes
  return text;
}

NativeScan ScanNative(const char* sz) noexcept { return K().scan_native(sz); }

String DecodeAsciiCopying(const char* s, std::size_t n, std::uint8_t* copy) {
  if (n == 0 || n > static_cast<std::size_t>(String::kMaxLength)) {
    std::memcpy(copy, s, n + 1);
    if (n == 0) return String(u"");
    ThrowTextTooLong();
  }
  const Utf8Kernel& kernel = K();
  try {
    return String::Build(static_cast<std::int32_t>(n),
                         [&](char16_t* out) { kernel.widen_copy_ascii(s, n, copy, out); });
  } catch (const OutOfMemoryException&) {
    std::memcpy(copy, s, n + 1);
    throw;
  }
}

}  // namespace Korvane::detail
