// Which sanitizer a test program runs under, for tests that scale their
// work down there (depth, size and iteration counts have nothing to do with
// what the sanitizers look for, and cost them many times more):
// KORVANE_UNDER_TSAN under ThreadSanitizer, KORVANE_UNDER_SANITIZER under
// ThreadSanitizer or AddressSanitizer, with g++ or clang.
#ifndef KORVANE_TESTS_SUPPORT_SANITIZERS_H_
#define KORVANE_TESTS_SUPPORT_SANITIZERS_H_

#if defined(__SANITIZE_THREAD__)
#define KORVANE_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVANE_UNDER_TSAN 1
#endif
#endif

#if defined(KORVANE_UNDER_TSAN) || defined(__SANITIZE_ADDRESS__)
#define KORVANE_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_UNDER_SANITIZER 1
#endif
#endif

#endif  // KORVANE_TESTS_SUPPORT_SANITIZERS_H_
