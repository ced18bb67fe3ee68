#include "runtime/WriteAll.h"

#include <unistd.h>

#include <cerrno>

namespace Korvane::detail {

// Plain scalars only: a thread cancelled inside write(2) unwinds through
// this frame, and AddressSanitizer keeps no stack object of it poisoned then.
WriteResult WriteAll(int fd, const char* data, std::size_t size) {
  const int saved = errno;
  std::size_t written = 0;
  int error = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    error = n < 0 ? errno : EIO;
    break;
  }
  errno = saved;
  return {written, error};
}

}  // namespace Korvane::detail
