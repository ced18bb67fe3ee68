#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "Korvane/Subscribers.h"
#include "Korvane/runtime/DateTime.h"
#include "Korvane/runtime/Exception.h"
#include "log/IntervalFlusher.h"
#include "log/PendingLine.h"
#include "log/SubscriberText.h"
#include "log/TimePrefix.h"
#include "runtime/Utf8.h"
#include "runtime/WriteAll.h"

namespace Korvane {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;            // capacity kept between writes
constexpr std::size_t kWriteAt = kBufferSize - 4 * 1024;  // buffered bytes written at once
constexpr std::size_t kMaxPending = 1024 * 1024;          // room for records while writes fail
// A line whose bytes can take at most this many is made on the stack and
// copied into the buffer at once; a longer one is made in the buffer.
constexpr std::size_t kStackLine = 2048;
constexpr std::size_t kPrefixLength = detail::TimePrefix::kLength;

// The separator after the owner's text, which is ASCII.
constexpr char kOwnerSeparator[] = " - ";
constexpr std::size_t kOwnerSeparatorLength = sizeof kOwnerSeparator - 1;
static_assert(std::u16string_view(u" - ") == detail::kOwnerSeparator);

bool IsAscii(std::string_view bytes) noexcept {
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + i, 8);
    seen |= word;
  }
  for (; i < bytes.size(); ++i) seen |= static_cast<unsigned char>(bytes[i]);
  return (seen & 0x8080808080808080u) == 0;
}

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

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The advisory lock that every process takes on the current file to check
// its size, rotate it and reopen; false when the system gives none (the
// caller then goes on unlocked, as a single process may). Closing the
// descriptor releases it.
bool LockFile(int fd) {
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

void UnlockFile(int fd) { ::flock(fd, LOCK_UN); }

}  // namespace

FileSubscriber::FileSubscriber(std::filesystem::path path, FileSubscriberOptions options)
    : LogSubscriber(options.mask, &FileSubscriber::Screen),
      path_(std::move(path)),
      options_(options),
      time_prefix_(std::make_unique<detail::TimePrefix>()) {
  std::error_code error;
  if (!std::filesystem::is_directory(Folder(path_), error)) {
    throw ArgumentException(String::FromNative(
        ("FileSubscriber: the folder of " + path_.string() + " does not exist").c_str()));
  }
  detail::WatchForks();
  std::string report;
  {
    detail::MutexLock lock(mutex_);
    fork_generation_ = detail::ForkGeneration();
    last_write_ = std::chrono::steady_clock::now();
    if (options_.flush != FlushPolicy::kEachRecord) ReserveBuffer(pending_);
    OpenFile();
    report = TakeReport();
  }
  if (!report.empty()) detail::TraceNative(report);
  if (options_.flush == FlushPolicy::kInterval) {
    timed_ =
        detail::IntervalFlusher::Add(this, options_.interval, &FileSubscriber::FlushForInterval);
  }
}

FileSubscriber::~FileSubscriber() {
  if (timed_) detail::IntervalFlusher::Remove(this);
  std::string report;
  {
    detail::MutexLock lock(mutex_);
    if (!pending_.empty() && !WritePending(pending_.size())) ReportLost();
    CloseFile();
    report = TakeReport();
  }
  if (!report.empty()) detail::TraceNative(report);
}

void FileSubscriber::OnLog(const std::shared_ptr<Object>& /*sender*/,
                           const std::shared_ptr<eventArgsLog>& e) {
  if (!e || !Takes(*e)) return;
  const String& text = e->get_message();
  const std::u16string_view units = text.IsNull() ? std::u16string_view() : text.View();
  const bool code_column = options_.code_column;
  const std::int32_t code = e->get_code();
  Take(
      e->get_flags(), nullptr, detail::RecordLineBound(units.size()),
      [&](char* out, const char* /*prefix*/) {
        return static_cast<std::size_t>(detail::PutRecordLine(code, units, code_column, out) - out);
      });
}

bool FileSubscriber::Screen(LogSubscriber& self, const detail::PendingLine& line) {
  return static_cast<FileSubscriber&>(self).TakeUnmade(line);
}

// The line a writer is about to make a record of, when this subscriber is
// the only one to take it: made here in the bytes the record's text would
// give (each part of the line stands between ASCII characters, so each is
// encoded on its own as the whole text would be), with this subscriber's
// own reading of the clock for the time prefix, under the writer's lock as
// the record's would be. A line longer than a text can hold is left to the
// writer, which reports it.
bool FileSubscriber::TakeUnmade(const detail::PendingLine& line) {
  const std::u16string_view owner = line.owner_text == nullptr || line.owner_text->IsNull()
                                        ? std::u16string_view()
                                        : line.owner_text->View();
  const std::size_t owner_length =
      line.owner_text == nullptr ? 0 : owner.size() + detail::kOwnerSeparator.size();
  const std::size_t prefix_length = line.with_time ? kPrefixLength : 0;
  const std::size_t message_length = line.is_native ? line.native.size() : line.text.size();
  if (owner_length + prefix_length + message_length >
      static_cast<std::size_t>(String::kMaxLength)) {
    return false;
  }
  // Native text that is all ASCII is its own UTF-8 form; any other is
  // decoded as the record's would be and encoded again.
  const bool copy_native = line.is_native && IsAscii(line.native);
  const std::size_t message_bound = copy_native ? message_length : 3 * message_length;
  const bool code_column = options_.code_column;
  const auto compose = [&](char* out, const char* prefix) {
    char* const start = out;
    if (code_column) out = detail::PutCode(line.code, out);
    if (line.owner_text != nullptr) {
      out = detail::PutUtf8(owner, out);
      out = std::copy_n(kOwnerSeparator, kOwnerSeparatorLength, out);
    }
    out = std::copy_n(prefix, prefix_length, out);
    if (!line.is_native) {
      out = detail::PutUtf8(line.text, out);
    } else if (copy_native) {
      out = std::copy_n(line.native.data(), line.native.size(), out);
    } else if (line.native.size() <= kStackLine) {
      char16_t units[kStackLine];
      out = detail::PutUtf8({units, detail::DecodeUtf8(line.native, units, kStackLine)}, out);
    } else {
      std::u16string units(line.native.size(), u'\0');
      units.resize(detail::DecodeUtf8(line.native, units.data(), units.size()));
      out = detail::PutUtf8(units, out);
    }
    *out++ = '\n';
    return static_cast<std::size_t>(out - start);
  };
  const DateTime::Clock::time_point now =
      line.with_time ? DateTime::Clock::now() : DateTime::Clock::time_point();
  Take(line.flags, line.with_time ? &now : nullptr,
       detail::kCodeColumnBytes + 3 * owner_length + prefix_length + message_bound + 1, compose);
  return true;
}

// Buffers the line `compose` makes (at most `bound` bytes; handed the time
// prefix for `when`, when given) and writes as the policy says.
template <class Compose>
void FileSubscriber::Take(std::uint32_t flags, const DateTime::Clock::time_point* when,
                          std::size_t bound, const Compose& compose) {
  std::string report;
  bool restart = false;
  {
    detail::MutexLock lock(mutex_);
    restart = AdoptAfterFork();
    if (failing_) WritePending(pending_.size());  // a failure is retried at every record
    char prefix[kPrefixLength];
    if (when != nullptr) time_prefix_->Format(*when, prefix);
    const std::size_t before = pending_.size();
    if (Buffer(bound, [&](char* out) { return compose(out, prefix); })) {
      RotateIfFull(before);
      if (WriteDue(flags)) WritePending(pending_.size());
    }
    if (!report_.empty()) report = TakeReport();
  }
  Finish(report, restart);
}

void FileSubscriber::Flush() {
  std::string report;
  bool restart = false;
  {
    detail::MutexLock lock(mutex_);
    restart = AdoptAfterFork();
    WritePending(pending_.size());
    report = TakeReport();
  }
  Finish(report, restart);
}

// What an operation does once it has unlocked.
void FileSubscriber::Finish(const std::string& report, bool restart) {
  if (restart) detail::IntervalFlusher::Restart();
  if (!report.empty()) detail::TraceNative(report);
}

std::string FileSubscriber::FlushForInterval(void* self) noexcept {
  auto& sub = *static_cast<FileSubscriber*>(self);
  detail::MutexLock lock(sub.mutex_);
  if (!sub.pending_.empty()) sub.WritePending(sub.pending_.size());
  return sub.TakeReport();
}

// Appends the line `compose` makes; false when the record is dropped
// (counted): no memory for its line, or no room left while writes fail.
template <class Compose>
bool FileSubscriber::Buffer(std::size_t bound, const Compose& compose) {
  const std::size_t before = pending_.size();
  try {
    if (bound <= kStackLine) {
      char line[kStackLine];
      pending_.append(line, compose(line));
    } else {
      pending_.resize(before + bound);
      pending_.resize(before + compose(pending_.data() + before));
    }
  } catch (const std::bad_alloc&) {
    pending_.resize(before);  // no part of the line stays to join the next one
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  if (failing_ && pending_.size() > kMaxPending) {
    pending_.resize(before);
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  return true;
}

// The records before `before` finish the current file when the one after
// them would take it past max_size; that one starts the next file.
void FileSubscriber::RotateIfFull(std::size_t before) {
  const std::size_t length = pending_.size() - before;
  if (failing_ || !RotationDue(file_size_ + before, length)) return;
  if (WritePending(before)) Rotate(length);
}

bool FileSubscriber::RotationDue(std::uint64_t size, std::uint64_t incoming) const {
  return options_.max_size != 0 && size > 0 && size + incoming > options_.max_size;
}

bool FileSubscriber::WriteDue(std::uint32_t flags) const {
  if (failing_) return false;  // tried at this record already
  if (pending_.size() >= kWriteAt || (flags & options_.flush_on) != 0) return true;
  switch (options_.flush) {
    case FlushPolicy::kEachRecord:
      return true;
    case FlushPolicy::kInterval:
      return std::chrono::steady_clock::now() - last_write_ >= options_.interval;
    case FlushPolicy::kExplicit:
      break;
  }
  return false;
}

// Writes pending_[0..count) and removes what was written; true when all of
// it was. A failed write keeps the rest, to be tried again. Rotates first
// when other processes writing to the file have filled it.
bool FileSubscriber::WritePending(std::size_t count) {
  if (!EnsureCurrent()) return false;
  if (RotationDue(file_size_, count)) Rotate(count);
  if (fd_ < 0) return false;
  const detail::WriteResult result = detail::WriteAll(fd_, pending_.data(), count);
  pending_.erase(0, result.written);
  file_size_ += result.written;
  last_write_ = std::chrono::steady_clock::now();
  if (result.error != 0) {
    Fail("FileSubscriber: cannot write", result.error);
    return false;
  }
  Succeed();
  if (pending_.empty() && pending_.capacity() > kBufferSize) {
    // Keep no huge record's room around.
    std::string fresh;
    if (options_.flush != FlushPolicy::kEachRecord) ReserveBuffer(fresh);
    pending_.swap(fresh);
  }
  return true;
}

void FileSubscriber::ReserveBuffer(std::string& buffer) noexcept {
  try {
    buffer.reserve(kBufferSize);
  } catch (const std::bad_alloc&) {
    // It grows as records come instead.
  }
}

// Whether the path names the open file (stat(2) of the path against the
// file opened): kOther once it has been renamed or removed (a rotation by
// another process, logrotate's move) or its folder removed.
FileSubscriber::PathState FileSubscriber::CheckPath(std::uint64_t& size) const {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? PathState::kOther : PathState::kUnknown;
  }
  if (static_cast<std::uint64_t>(st.st_dev) != dev_ ||
      static_cast<std::uint64_t>(st.st_ino) != ino_) {
    return PathState::kOther;
  }
  size = static_cast<std::uint64_t>(st.st_size);
  return PathState::kOpenFile;
}

// Makes the open file the one the path names, opening it when needed, and
// refreshes its size (other processes may write to it too); true when a
// file is open in the end. When the path cannot be checked, the open file
// stays.
bool FileSubscriber::EnsureCurrent() {
  if (fd_ >= 0) {
    switch (CheckPath(file_size_)) {
      case PathState::kOpenFile:
      case PathState::kUnknown:
        return true;
      case PathState::kOther:
        CloseFile();
        break;
    }
  }
  return OpenFile();
}

bool FileSubscriber::OpenFile() {
  const int fd = OpenRetrying(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) {
    Fail("FileSubscriber: cannot open", errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) st = {};
  fd_ = fd;
  dev_ = static_cast<std::uint64_t>(st.st_dev);
  ino_ = static_cast<std::uint64_t>(st.st_ino);
  file_size_ = static_cast<std::uint64_t>(st.st_size);
  if (S_ISREG(st.st_mode) && st.st_size > 0) EndTornTail();
  return true;
}

// A file that does not end with a newline (its writer killed in the middle
// of a record, or stopped by a full disk) gets one, so that the next
// record starts a line of its own. Nothing is done when the file cannot be
// read.
void FileSubscriber::EndTornTail() {
  const int reader = OpenRetrying(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (reader < 0) return;
  const bool locked = LockFile(fd_);
  struct stat st {};
  char last = '\n';
  if (::fstat(reader, &st) == 0 && static_cast<std::uint64_t>(st.st_dev) == dev_ &&
      static_cast<std::uint64_t>(st.st_ino) == ino_ && st.st_size > 0 &&
      ::pread(reader, &last, 1, st.st_size - 1) != 1) {
    last = '\n';
  }
  if (last != '\n') {
    const detail::WriteResult result = detail::WriteAll(fd_, "\n", 1);
    file_size_ = static_cast<std::uint64_t>(st.st_size) + result.written;
    if (result.error != 0) Fail("FileSubscriber: cannot write", result.error);
  }
  if (locked) UnlockFile(fd_);
  ::close(reader);
}

// Rotates the file once `incoming` more bytes would take it past max_size.
// The size is checked again under the file's lock, which every process
// writing to the file takes here, and only while the path still names the
// open file: one that finds it renamed (another process rotated it)
// reopens instead, and one that finds it no longer full leaves it.
void FileSubscriber::Rotate(std::uint64_t incoming) {
  if (!EnsureCurrent()) return;
  const bool locked = LockFile(fd_);
  std::uint64_t size = file_size_;
  const PathState state = CheckPath(size);
  const bool rotated = state == PathState::kOpenFile && RotationDue(size, incoming) && ShiftFiles();
  if (state == PathState::kOther || rotated) {
    CloseFile();  // releases the lock
    if (rotated) rotation_failing_ = false;
    if (OpenFile()) Succeed();
    return;
  }
  file_size_ = size;
  if (locked) UnlockFile(fd_);
}

// path.N-1 -> path.N ... path -> path.1 (or, keeping none, removes path).
// The first rename that fails stops the rotation, so no kept file is ever
// replaced by a newer one while it still has its place; the file stays
// current and the next record tries again.
bool FileSubscriber::ShiftFiles() {
  if (options_.max_files == 0) {
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
      FailRotation("FileSubscriber: cannot remove", errno);
      return false;
    }
    return true;
  }
  for (unsigned n = options_.max_files; n > 1; --n) {
    const std::filesystem::path from = Numbered(path_, n - 1);
    if (::rename(from.c_str(), Numbered(path_, n).c_str()) != 0 && errno != ENOENT) {
      FailRotation("FileSubscriber: cannot rotate", errno);
      return false;
    }
  }
  if (::rename(path_.c_str(), Numbered(path_, 1).c_str()) != 0) {
    FailRotation("FileSubscriber: cannot rotate", errno);
    return false;
  }
  return true;
}

// In a child made by fork(), the open file's description is the parent's
// too, and a lock taken through it would not keep the two processes
// apart: the child opens the file again. True when the interval thread,
// which the child does not have, must be started again.
bool FileSubscriber::AdoptAfterFork() {
  const std::uint64_t generation = detail::ForkGeneration();
  if (generation == fork_generation_) return false;
  fork_generation_ = generation;
  if (fd_ >= 0) {
    CloseFile();
    OpenFile();
  }
  return timed_;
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
    AddReport(detail::SystemErrorText(what, path_.c_str(), error));
  } catch (const std::bad_alloc&) {
    // No memory for the line; the count still tells.
  }
}

// At destruction, the lines that could not be written.
void FileSubscriber::ReportLost() {
  try {
    const auto lines = std::count(pending_.begin(), pending_.end(), '\n');
    AddReport("FileSubscriber: " + std::to_string(lines) + " lines not written to " +
              path_.string());
  } catch (const std::bad_alloc&) {
    // No memory for the line.
  }
}

void FileSubscriber::AddReport(const std::string& line) {
  if (!report_.empty()) report_ += '\n';
  report_ += line;
}

void FileSubscriber::Succeed() { failing_ = false; }

std::string FileSubscriber::TakeReport() { return std::exchange(report_, std::string()); }

}  // namespace Korvane
