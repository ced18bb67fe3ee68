#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "Korvane/Subscribers.h"
#include "log/SubscriberText.h"
#include "runtime/Utf8.h"
#include "runtime/WriteAll.h"

namespace Korvane {

namespace {

// The room on the stack for a line; a longer one is made on the heap. A
// stack buffer rather than a reused thread-local string: this runs from
// destructors at exit too, after the thread's own objects are gone.
constexpr std::size_t kLineRoom = 1024;

// Makes the record's line in `room` (see AppendRecordLine) and returns its
// size, or 0 when it does not fit.
std::size_t LineInRoom(const eventArgsLog& e, bool code_column, char* room) {
  char* out = room;
  char* const end = room + kLineRoom;
  if (code_column) {
    const auto result = std::to_chars(out, end, e.get_code());
    out = result.ptr;
    if (out == end) return 0;
    *out++ = '\t';
  }
  const String& text = e.get_message();
  if (!text.IsNull()) {
    const std::size_t written =
        detail::EncodeUtf8Bounded(text.View(), out, static_cast<std::size_t>(end - out));
    if (written == detail::kDoesNotFit) return 0;
    out += written;
  }
  if (out == end) return 0;
  *out++ = '\n';
  return static_cast<std::size_t>(out - room);
}

}  // namespace

void StreamSubscriber::OnLog(const std::shared_ptr<Object>& /*sender*/,
                             const std::shared_ptr<eventArgsLog>& e) {
  if (!e || !Takes(*e)) return;
  char room[kLineRoom];
  std::string heap;
  const char* data = room;
  std::size_t size = LineInRoom(*e, code_column_, room);
  if (size == 0) {
    try {
      detail::AppendRecordLine(heap, *e, code_column_);
    } catch (const std::bad_alloc&) {
      Fail(ENOMEM);  // the line is lost, as to a failed write
      return;
    }
    data = heap.data();
    size = heap.size();
  }
  if (const int error = detail::WriteAll(fd_, data, size).error; error != 0) {
    Fail(error);
    return;
  }
  if (failing_.load(std::memory_order_relaxed)) failing_.store(false, std::memory_order_relaxed);
}

void StreamSubscriber::Fail(int error) {
  failures_.fetch_add(1, std::memory_order_relaxed);
  if (failing_.exchange(true, std::memory_order_relaxed)) return;  // reported already
  char descriptor[32];
  std::snprintf(descriptor, sizeof descriptor, "descriptor %d", fd_);
  detail::TraceSystemError("StreamSubscriber: cannot write to", descriptor, error);
}

}  // namespace Korvane
