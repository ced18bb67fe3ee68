// Memory that ends where the next page can be neither read nor written, for
// tests of code that reads or writes up to the end of what it is given:
// one access past the end stops the test at once, a masked or vector load
// included, which the address sanitizer may not see.
#ifndef KORVANE_TESTS_SUPPORT_GUARDEDPAGES_H_
#define KORVANE_TESTS_SUPPORT_GUARDEDPAGES_H_

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

namespace Korvane::testing {

// `size` bytes (any count, 0 too) whose end is the start of an inaccessible
// page; the page before the whole mapping is inaccessible too.
class GuardedBytes {
 public:
  explicit GuardedBytes(std::size_t size) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t body = (size + page - 1) / page * page;
    mapped_ = body + 2 * page;
    void* base = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) std::abort();
    base_ = static_cast<char*>(base);
    if (mprotect(base_, page, PROT_NONE) != 0 ||
        mprotect(base_ + page + body, page, PROT_NONE) != 0) {
      std::abort();
    }
    data_ = base_ + page + body - size;
  }
  ~GuardedBytes() { munmap(base_, mapped_); }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  [[nodiscard]] char* data() const { return data_; }

 private:
  char* base_ = nullptr;
  std::size_t mapped_ = 0;
  char* data_ = nullptr;
};

}  // namespace Korvane::testing

#endif  // KORVANE_TESTS_SUPPORT_GUARDEDPAGES_H_
