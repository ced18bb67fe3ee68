#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "Korvane/Subscribers.h"
#include "log/SubscriberText.h"

namespace Korvane {

void StreamSubscriber::OnLog(const std::shared_ptr<Object>& /*sender*/,
                             const std::shared_ptr<eventArgsLog>& e) {
  if (!e || !Takes(*e)) return;
  thread_local std::string line;  // reused, so a record costs no allocation
  line.clear();
  try {
    detail::AppendRecordLine(line, *e, code_column_);
  } catch (const std::bad_alloc&) {
    Fail(ENOMEM);  // the line is lost, as to a failed write
    return;
  }
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t written = ::write(fd_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
      return;
    }
    if (written == 0) {
      Fail(EIO);
      return;
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (failing_.load(std::memory_order_relaxed)) failing_.store(false, std::memory_order_relaxed);
  if (line.capacity() > 64 * 1024) std::string().swap(line);  // keep no huge line around
}

void StreamSubscriber::Fail(int error) {
  failures_.fetch_add(1, std::memory_order_relaxed);
  if (failing_.exchange(true, std::memory_order_relaxed)) return;  // reported already
  char descriptor[32];
  std::snprintf(descriptor, sizeof descriptor, "descriptor %d", fd_);
  detail::TraceSystemError("StreamSubscriber: cannot write to", descriptor, error);
}

}  // namespace Korvane
