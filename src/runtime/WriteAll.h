// Writing a whole buffer to a file descriptor. Internal to the library.
#ifndef KORVANE_SRC_RUNTIME_WRITEALL_H_
#define KORVANE_SRC_RUNTIME_WRITEALL_H_

#include <cstddef>

namespace Korvane::detail {

// What WriteAll did: the bytes written and, when not all were, why (an
// errno value; EIO for a write that wrote nothing and reported nothing).
struct WriteResult {
  std::size_t written = 0;
  int error = 0;
};

// Writes `size` bytes from `data` to `fd`, repeating a write interrupted
// by a signal and finishing a partial one; stops at the first failure.
// errno is left as it was. Not noexcept: write(2) is a cancellation point,
// and a cancelled thread unwinds through here.
[[nodiscard]] WriteResult WriteAll(int fd, const char* data, std::size_t size);

}  // namespace Korvane::detail

#endif  // KORVANE_SRC_RUNTIME_WRITEALL_H_
