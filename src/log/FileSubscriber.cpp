#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "Korvane/Subscribers.h"
#include "Korvane/runtime/Exception.h"
#include "log/SubscriberText.h"

namespace Korvane {

namespace {

constexpr std::size_t kWriteAt = 64 * 1024;       // buffered bytes that are written at once
constexpr std::size_t kMaxPending = 1024 * 1024;  // waiting bytes past which records are dropped

std::filesystem::path Folder(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

std::filesystem::path Numbered(const std::filesystem::path& path, unsigned n) {
  std::filesystem::path numbered = path;
  numbered += ".";
  numbered += std::to_string(n);
  return numbered;
}

}  // namespace

FileSubscriber::FileSubscriber(std::filesystem::path path, FileSubscriberOptions options)
    : LogSubscriber(options.mask), path_(std::move(path)), options_(options) {
  std::error_code error;
  if (!std::filesystem::is_directory(Folder(path_), error)) {
    throw ArgumentException(String::FromNative(
        ("FileSubscriber: the folder of " + path_.string() + " does not exist").c_str()));
  }
  std::string report;
  {
    detail::MutexLock lock(mutex_);
    last_write_ = std::chrono::steady_clock::now();
    EnsureOpen();
    report = TakeReport();
  }
  if (!report.empty()) detail::TraceNative(report);
}

FileSubscriber::~FileSubscriber() {
  std::string report;
  {
    detail::MutexLock lock(mutex_);
    if (!pending_.empty()) WritePending(pending_.size());
    CloseFile();
    report = TakeReport();
  }
  if (!report.empty()) detail::TraceNative(report);
}

void FileSubscriber::OnLog(const std::shared_ptr<Object>& /*sender*/,
                           const std::shared_ptr<eventArgsLog>& e) {
  if (!e || !Takes(*e)) return;
  std::string report;
  {
    detail::MutexLock lock(mutex_);
    const std::size_t before = pending_.size();
    if (failing_ && before >= kMaxPending) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    try {
      detail::AppendRecordLine(pending_, *e, options_.code_column);
    } catch (const std::bad_alloc&) {
      pending_.resize(before);  // no part of the line stays to join the next one
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    const std::size_t length = pending_.size() - before;
    const std::uint64_t size_before = file_size_ + before;
    if (options_.max_size != 0 && size_before > 0 && size_before + length > options_.max_size) {
      // The earlier records finish the current file; this one starts the next.
      if (WritePending(before)) Rotate();
    }
    bool now = pending_.size() >= kWriteAt || (e->get_flags() & options_.flush_on) != 0;
    switch (options_.flush) {
      case FlushPolicy::kEachRecord:
        now = true;
        break;
      case FlushPolicy::kInterval:
        now = now || std::chrono::steady_clock::now() - last_write_ >= options_.interval;
        break;
      case FlushPolicy::kExplicit:
        break;
    }
    if (now || failing_) WritePending(pending_.size());  // a failure is retried at once
    report = TakeReport();
  }
  if (!report.empty()) detail::TraceNative(report);
}

void FileSubscriber::Flush() {
  std::string report;
  {
    detail::MutexLock lock(mutex_);
    WritePending(pending_.size());
    report = TakeReport();
  }
  if (!report.empty()) detail::TraceNative(report);
}

// Writes pending_[0..count) and removes what was written; true when all of
// it was. A failed write keeps the rest, to be tried again.
bool FileSubscriber::WritePending(std::size_t count) {
  if (!EnsureOpen()) return false;
  std::size_t done = 0;
  bool ok = true;
  while (done < count) {
    const ssize_t written = ::write(fd_, pending_.data() + done, count - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    Fail("FileSubscriber: cannot write", written < 0 ? errno : EIO);
    ok = false;
    break;
  }
  pending_.erase(0, done);
  file_size_ += done;
  last_write_ = std::chrono::steady_clock::now();
  if (ok) Succeed();
  return ok;
}

// Opens the file when it is not open, or open but no longer in its folder
// (removed, or its folder removed); true when it is open in the end.
bool FileSubscriber::EnsureOpen() {
  if (fd_ >= 0) {
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_nlink > 0) return true;
    CloseFile();
  }
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) {
    Fail("FileSubscriber: cannot open", errno);
    return false;
  }
  struct stat st {};
  fd_ = fd;
  file_size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return true;
}

// path.N-1 -> path.N ... path -> path.1, then a new path. A rename that
// fails leaves the file in place: it stays the current file and the next
// record tries again.
void FileSubscriber::Rotate() {
  CloseFile();
  const unsigned keep = options_.max_files;
  bool renamed = true;
  if (keep == 0) {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      FailRotation("FileSubscriber: cannot remove", errno);
      renamed = false;
    }
  } else {
    for (unsigned n = keep; n > 1; --n) {
      const std::filesystem::path from = Numbered(path_, n - 1);
      if (::rename(from.c_str(), Numbered(path_, n).c_str()) != 0 && errno != ENOENT) {
        FailRotation("FileSubscriber: cannot rotate", errno);
      }
    }
    if (::rename(path_.c_str(), Numbered(path_, 1).c_str()) != 0) {
      FailRotation("FileSubscriber: cannot rotate", errno);
      renamed = false;
    }
  }
  if (renamed) rotation_failing_ = false;
  if (EnsureOpen()) Succeed();
}

void FileSubscriber::CloseFile() {
  if (fd_ < 0) return;
  ::close(fd_);  // an O_APPEND file has nothing left to lose here
  fd_ = -1;
  file_size_ = 0;
}

void FileSubscriber::Fail(const char* what, int error) {
  failures_.fetch_add(1, std::memory_order_relaxed);
  if (failing_) return;  // reported when it started
  failing_ = true;
  Report(what, error);
}

// A rotation that fails is tracked on its own: the writes that succeed
// between its attempts do not end it, so it is reported once, not at every
// record.
void FileSubscriber::FailRotation(const char* what, int error) {
  failures_.fetch_add(1, std::memory_order_relaxed);
  if (rotation_failing_) return;  // reported when it started
  rotation_failing_ = true;
  Report(what, error);
}

// Adds a line to what the operation reports once it unlocks.
void FileSubscriber::Report(const char* what, int error) {
  try {
    std::string line = detail::SystemErrorText(what, path_.c_str(), error);
    if (!report_.empty()) report_ += '\n';
    report_ += line;
  } catch (const std::bad_alloc&) {
    // No memory for the line; the count still tells.
  }
}

void FileSubscriber::Succeed() { failing_ = false; }

std::string FileSubscriber::TakeReport() { return std::exchange(report_, std::string()); }

}  // namespace Korvane
