#include "runtime/WriteAll.h"

#include <unistd.h>

#include <cerrno>

namespace Korvane::detail {

WriteResult WriteAll(int fd, const char* data, std::size_t size) {
  const int saved = errno;
  WriteResult result;
  while (result.written < size) {
    const ssize_t n = ::write(fd, data + result.written, size - result.written);
    if (n > 0) {
      result.written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    result.error = n < 0 ? errno : EIO;
    break;
  }
  errno = saved;
  return result;
}

}  // namespace Korvane::detail
