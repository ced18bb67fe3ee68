// Ready-made log subscribers: StreamSubscriber prints each record to a file
// descriptor (standard error by default), FileSubscriber appends to a file
// that rotates by size, and AsyncSubscriber hands records to a background
// thread that delivers them to another subscriber.
//
//   auto file = std::make_shared<FileSubscriber>("/var/log/app/client.log", options);
//   auto background = std::make_shared<AsyncSubscriber>(file);
//   log->add__event_log(background->Handler());
//
// Each is made with std::make_shared and subscribes through Handler(). A
// subscriber never raises into the writer: what goes wrong is written to
// the trace output (Trace) and counted.
//
// Lifetime. Keep a reference to a subscriber of your own and let the last
// one go outside any write: a subscriber destroyed inside a dispatch (the
// writer's list holding its last reference) would end under the writer's
// lock.
//
// The process's life. An AsyncSubscriber never loses a record it accepted
// to its own end or to the process's: its last release (of the subscriber,
// or of the writer that holds it, on any thread but its own) delivers
// everything queued and flushes the wrapped subscriber before it returns.
// Normal exit (return from main, std::exit, including with the writer and
// subscriber never destroyed) does the same for every AsyncSubscriber still
// alive, and joins its thread, from an exit handler; a record written after
// that (by a global object's destructor) is delivered on the writing
// thread. No thread of this library outlives exit. _exit, quick_exit, a
// crash or kill -9 lose what was still queued or buffered: only what was
// handed to the system (write(2)) survives them. In a child made by fork()
// see AsyncSubscriber.
#ifndef KORVANE_SUBSCRIBERS_H_
#define KORVANE_SUBSCRIBERS_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "Korvane/Export.h"
#include "Korvane/LogRecord.h"
#include "Korvane/internal/SubscriberGate.h"
#include "Korvane/internal/ThreadAnnotations.h"
#include "Korvane/runtime/Object.h"

namespace Korvane {

namespace detail {
class TimePrefix;
}  // namespace detail

// Every category bit: a subscriber's mask when none is set.
inline constexpr std::uint32_t kAllCategories = 0xFFFFFFFFu;

// The base of the ready-made subscribers, and of any subscriber of your
// own that an AsyncSubscriber should wrap.
//
// The mask chooses what the subscriber takes: a record whose category bits
// (eventArgsLog::get_flags) meet the mask in any one bit, as the writer's
// own mask does, and every record without bits (made by a host with the
// public constructors). A new subscriber takes every bit. Each ready-made
// subscriber tests the mask at the top of OnLog, with one load, before any
// work, and says so (RefusesFirst), so that a writer whose subscribers all
// refuse a write skips the record altogether; a subscriber of your own
// tests with Takes() and may say so too. The mask may change at any time,
// from any thread; a record being taken meanwhile sees the old or the new
// mask.
class KORVANE_API LogSubscriber : public Object {
 public:
  // Takes one record. `sender` is the writer, or absent.
  virtual void OnLog(const std::shared_ptr<Object>& sender,
                     const std::shared_ptr<eventArgsLog>& e) = 0;

  [[nodiscard]] std::uint32_t get_mask() const noexcept {
    return gate_.mask.load(std::memory_order_relaxed);
  }
  void set_mask(std::uint32_t mask) noexcept { gate_.mask.store(mask, std::memory_order_relaxed); }
  // True when this subscriber takes `e` by its mask.
  [[nodiscard]] bool Takes(const eventArgsLog& e) const noexcept {
    const std::uint32_t bits = e.get_flags();
    return bits == 0 || (bits & get_mask()) != 0;
  }

  // Passes on what this subscriber keeps back (a file: its buffer, to the
  // system). Does nothing unless overridden.
  virtual void Flush() {}
  // True when OnLog does nothing at all with a record Takes() refuses (it
  // returns at once), as every ready-made subscriber's does; false unless
  // overridden. Handler() asks once: a writer whose subscribers all say so
  // and all refuse a write then makes no record for it (the write returns
  // what it returns otherwise), so a subscriber that counts or inspects the
  // records it refuses must leave this false.
  [[nodiscard]] virtual bool RefusesFirst() const noexcept { return false; }
  // The callback that subscribes this object to a writer:
  // log->add__event_log(s->Handler()); equal to every other one, so
  // log->remove__event_log(s->Handler()) removes it. Raises
  // std::bad_weak_ptr when no std::shared_ptr owns this object.
  [[nodiscard]] eventHandlerLog Handler();

 protected:
  LogSubscriber() noexcept : LogSubscriber(kAllCategories) {}
  explicit LogSubscriber(std::uint32_t mask) noexcept : LogSubscriber(mask, nullptr) {}

 private:
  friend class FileSubscriber;
  friend class SummarizingSubscriber;
  // For the library's subscribers that a writer may ask before it makes a
  // record (see detail::SubscriberGate); Handler() hands the question out
  // with the mask.
  KORVANE_NO_EXPORT LogSubscriber(std::uint32_t mask,
                                  detail::SubscriberGate::Screen screen) noexcept
      : gate_{{mask}, screen, this} {}

  detail::SubscriberGate gate_;
};

// Writes each record's text (UTF-8) and a newline to a file descriptor
// with one write(2), so that lines written by different threads and
// processes to the same descriptor never interleave (on a pipe for lines up
// to PIPE_BUF bytes; a regular file opened with O_APPEND for any length).
// With the code column, each line starts with the record's code in decimal
// and a tab. A write interrupted by a signal is repeated and a partial one
// finished. A failed write (a closed descriptor, a full disk, a full
// non-blocking pipe) loses that line, as does a lack of memory for it: the
// first failure after a success is reported on the trace output, and every
// one is counted.
//
// The descriptor stays the caller's: it is not closed. Writing to a pipe
// whose reader has gone raises SIGPIPE unless the process ignores it.
// Thread-safe: OnLog may run on any number of threads at once.
class KORVANE_API StreamSubscriber final : public LogSubscriber {
 public:
  // `mask`: the records taken (LogSubscriber).
  explicit StreamSubscriber(int fd = 2, bool code_column = false,
                            std::uint32_t mask = kAllCategories) noexcept
      : LogSubscriber(mask), fd_(fd), code_column_(code_column) {}

  void OnLog(const std::shared_ptr<Object>& sender,
             const std::shared_ptr<eventArgsLog>& e) override;
  [[nodiscard]] bool RefusesFirst() const noexcept override { return true; }

  [[nodiscard]] int get_fd() const noexcept { return fd_; }
  // The count of lines lost to failed writes (or to a lack of memory).
  [[nodiscard]] std::uint64_t get_failures() const noexcept {
    return failures_.load(std::memory_order_relaxed);
  }

 private:
  void Fail(int error);

  const int fd_;
  const bool code_column_;
  std::atomic<std::uint64_t> failures_{0};
  std::atomic<bool> failing_{false};  // a failure was reported, no success since
};

// When a FileSubscriber hands its buffered records to the system.
enum class FlushPolicy {
  kEachRecord,  // at every record: one write(2) each
  kInterval,    // within the interval of a record's arrival, whether more come or not
  kExplicit,    // only on Flush() and destruction
};

struct FileSubscriberOptions {
  // Rotate before a record that would take the file past this many bytes
  // (a record longer than that gets a file of its own); 0: never rotate.
  std::uint64_t max_size = 0;
  // Rotated files kept: path.1 (the newest) ... path.N; the oldest is
  // dropped. 0: the full file itself is dropped at rotation.
  unsigned max_files = 5;
  FlushPolicy flush = FlushPolicy::kEachRecord;
  std::chrono::milliseconds interval{1000};  // for kInterval
  bool code_column = false;                  // as StreamSubscriber's
  std::uint32_t mask = kAllCategories;       // the records taken (LogSubscriber)
  // A record whose bits meet these is written to the system at once,
  // whatever the flush policy (with what waits before it); 0: none.
  std::uint32_t flush_on = 0;
};

// Appends each record's text (UTF-8) and a newline to a file, opened with
// O_APPEND | O_CLOEXEC and created with mode 0640 (less the umask). Records
// are kept in a buffer and written as the flush policy says, and in any
// case once 60 KiB are waiting; a write hands whole records to the system,
// and rotation happens between records, so no record is ever split across
// two files. The buffer keeps at most 64 KiB of room once written (a
// longer record's room is given back). A file that does not end with a
// newline when it is opened (its last writer was killed in the middle of a
// record) gets one first, so the next record starts a line of its own (a
// file opened while another process's write to it is under way may get an
// empty line that way; a record is never cut).
//
// kInterval: one background thread of the library writes out what every
// kInterval subscriber keeps back, each at its own interval; it starts
// with the first one, and when static objects are destroyed at normal exit
// it writes out, once more, what every kInterval subscriber still alive
// keeps back (one never destroyed loses nothing) and is joined (a
// subscriber made after that, or writing after that, is written at its
// records and at its destruction only). It is started again in a child made by fork() at the
// child's first record.
//
// Errors. The constructor raises ArgumentException when the file's folder
// does not exist, and nothing else. Any other failure, then or later (a
// full disk, no permission, the folder removed while the file is open), is
// reported with one trace line when it starts, counted in get_failures(),
// and retried at every record, Flush() and rotation; the records wait in
// the buffer meanwhile, up to 1 MiB: a record that does not fit is dropped
// (counted in get_dropped()), and writing resumes as soon as the failure
// ends. Bytes not yet written when a write fails midway are kept, so the
// record is completed, not torn. A record whose line cannot be had for
// lack of memory is dropped whole (counted in get_dropped()). Nothing
// raises into the writer. An open() or write() interrupted by a signal is
// repeated, not counted. A rotation stops at the first rename that fails,
// so no kept file is replaced; the file stays current meanwhile.
//
// Across processes. Any number of processes (and subscribers) may append
// to one file: each write is one O_APPEND write(2) of whole records, so
// their records never interleave. Before each write the subscriber checks
// that the path still names its open file, and reopens it when not (a
// rotation by another process, or an outside rotation that renames the
// file away), and takes the file's current size. A rotation takes an
// advisory lock (flock) on the file and checks the size again under it;
// the process that finds the file rotated meanwhile reopens instead, so
// only one rotates and no record goes to a dropped file. The size limit
// then holds to within what each process writes at once. A child made by
// fork() opens the file again at its first record (a lock held through the
// parent's descriptor would not keep the two apart); records waiting at the
// fork are in both buffers and are written by each (Flush() before fork()
// writes them once).
//
// Exit and kill. Destruction writes what waits (once more, if that fails:
// the failure and the count of lines lost are traced). What was handed to
// the system survives the process however it ends (no fsync: not a crash
// of the machine); `kill -9` loses what the buffer held: with kEachRecord
// nothing (unless writes were failing), with kInterval at most an
// interval's records, with kExplicit everything since the last write. A
// kill in the middle of a write can leave a last line cut short; the next
// subscriber to open the file ends it with a newline.
//
// A writer whose one subscriber taking a write is a FileSubscriber (every
// other one refusing it by its mask) makes no record for it: the
// subscriber makes the same line, byte for byte, from the parts the writer
// hands it, reading the clock for the time prefix itself.
//
// Thread-safe: every operation takes the subscriber's lock; trace lines are
// written after it is released.
class KORVANE_API FileSubscriber final : public LogSubscriber {
 public:
  explicit FileSubscriber(std::filesystem::path path, FileSubscriberOptions options = {});
  ~FileSubscriber() override;
  FileSubscriber(const FileSubscriber&) = delete;
  FileSubscriber& operator=(const FileSubscriber&) = delete;

  void OnLog(const std::shared_ptr<Object>& sender,
             const std::shared_ptr<eventArgsLog>& e) override;
  [[nodiscard]] bool RefusesFirst() const noexcept override { return true; }
  // Writes every waiting record to the system (no fsync).
  void Flush() override;

  [[nodiscard]] const std::filesystem::path& get_path() const noexcept { return path_; }
  // Failed operations (open, write, rotation), each retry included.
  [[nodiscard]] std::uint64_t get_failures() const noexcept {
    return failures_.load(std::memory_order_relaxed);
  }
  // Records dropped because too much waited while writes failed, or for
  // lack of memory for their line.
  [[nodiscard]] std::uint64_t get_dropped() const noexcept {
    return dropped_.load(std::memory_order_relaxed);
  }

 private:
  enum class PathState { kOpenFile, kOther, kUnknown };

  static std::string FlushForInterval(void* self) noexcept;
  static void ReserveBuffer(std::string& buffer) noexcept;
  KORVANE_NO_EXPORT static bool Screen(LogSubscriber& self, const detail::PendingLine& line);
  KORVANE_NO_EXPORT bool TakeUnmade(const detail::PendingLine& line);
  void Finish(const std::string& report, bool restart);
  template <class Compose>
  void Take(std::uint32_t flags, const std::chrono::system_clock::time_point* when,
            std::size_t bound, const Compose& compose);
  template <class Compose>
  bool Buffer(std::size_t bound, const Compose& compose) KORVANE_REQUIRES(mutex_);
  void RotateIfFull(std::size_t before) KORVANE_REQUIRES(mutex_);
  [[nodiscard]] bool RotationDue(std::uint64_t size, std::uint64_t incoming) const;
  [[nodiscard]] bool WriteDue(std::uint32_t flags) const KORVANE_REQUIRES(mutex_);
  bool WritePending(std::size_t count) KORVANE_REQUIRES(mutex_);
  [[nodiscard]] PathState CheckPath(std::uint64_t& size) const KORVANE_REQUIRES(mutex_);
  bool EnsureCurrent() KORVANE_REQUIRES(mutex_);
  bool OpenFile() KORVANE_REQUIRES(mutex_);
  void EndTornTail() KORVANE_REQUIRES(mutex_);
  void Rotate(std::uint64_t incoming) KORVANE_REQUIRES(mutex_);
  bool ShiftFiles() KORVANE_REQUIRES(mutex_);
  bool AdoptAfterFork() KORVANE_REQUIRES(mutex_);
  void CloseFile() KORVANE_REQUIRES(mutex_);
  void Fail(const char* what, int error) KORVANE_REQUIRES(mutex_);
  void FailRotation(const char* what, int error) KORVANE_REQUIRES(mutex_);
  void Report(const char* what, int error) KORVANE_REQUIRES(mutex_);
  void ReportLost() KORVANE_REQUIRES(mutex_);
  void AddReport(const std::string& line) KORVANE_REQUIRES(mutex_);
  void Succeed() KORVANE_REQUIRES(mutex_);
  [[nodiscard]] std::string TakeReport() KORVANE_REQUIRES(mutex_);

  const std::filesystem::path path_;
  const FileSubscriberOptions options_;
  bool timed_ = false;  // served by the interval thread; set once, at construction
  detail::Mutex mutex_;
  int fd_ KORVANE_GUARDED_BY(mutex_) = -1;
  std::uint64_t dev_ KORVANE_GUARDED_BY(mutex_) = 0;  // the open file's identity
  std::uint64_t ino_ KORVANE_GUARDED_BY(mutex_) = 0;
  std::uint64_t file_size_ KORVANE_GUARDED_BY(mutex_) = 0;  // bytes in the open file
  std::uint64_t fork_generation_ KORVANE_GUARDED_BY(mutex_) = 0;
  std::string pending_ KORVANE_GUARDED_BY(mutex_);  // whole records not yet written
  // For the lines this subscriber composes itself (see TakeUnmade).
  const std::unique_ptr<detail::TimePrefix> time_prefix_ KORVANE_PT_GUARDED_BY(mutex_);
  std::chrono::steady_clock::time_point last_write_ KORVANE_GUARDED_BY(mutex_);
  bool failing_ KORVANE_GUARDED_BY(mutex_) = false;           // opening or writing
  bool rotation_failing_ KORVANE_GUARDED_BY(mutex_) = false;  // the writes between may succeed
  std::string report_ KORVANE_GUARDED_BY(mutex_);  // a trace line to write after unlocking
  std::atomic<std::uint64_t> failures_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

// What an AsyncSubscriber does with a record that finds its queue full.
enum class OverflowPolicy {
  kBlock,       // the writing thread waits for room
  kDropNewest,  // the record is dropped and counted
};

struct AsyncSubscriberOptions {
  std::size_t capacity = 8192;  // slots in the queue
  OverflowPolicy policy = OverflowPolicy::kBlock;
  // The records queued (LogSubscriber), tested on the writing thread: a
  // record the mask refuses is never queued and takes no slot.
  std::uint32_t mask = kAllCategories;
  // A record whose bits meet these is delivered and then the wrapped
  // subscriber is flushed, by the background thread.
  std::uint32_t flush_on = 0;
};

// Hands each record to a background thread, which delivers it to the
// wrapped subscriber; the writing thread only puts a shared reference to
// the record into a bounded queue. One thread delivers, in the order the
// records were queued, so the wrapped subscriber is called by that thread
// only and never twice at once. The wrapped subscriber's `sender` is
// absent: the thread holds no reference to the writer, so that the writer
// (and this subscriber with it) always ends on the thread that lets it go.
// An error it raises is written to the trace output, counted, and delivery
// goes on with the next record. After a delivery the thread waits up to a
// millisecond for more records (or half a queue of them) before it sleeps,
// so that a busy writer wakes it once per batch rather than once per
// record; a record may thus wait that long.
//
// A full queue. kDropNewest drops the record and counts it. kBlock never
// drops: the record is queued beyond the capacity and the writing thread
// waits until the queue has room, but only once the writer operation it is
// in has released its locks (at once when OnLog is called outside any), so
// a wrapped subscriber may remove itself or write to that writer meanwhile.
// The queue thus holds at most `capacity` records plus those whose
// writers wait. Records the wrapped subscriber writes back to a writer feeding
// this queue are queued without waiting.
//
// A record whose bits meet the options' flush_on is followed by a Flush()
// of the wrapped subscriber once the thread has delivered the records
// taken with it: the writing thread does not wait for it, so the line
// reaches the system soon after the write returns (once the records queued
// before it are delivered), not before; a caller that must know it is
// there calls Flush().
//
// Flush() returns once every record queued before it has been delivered
// and the wrapped subscriber's Flush() has run after the last of them.
// Called inside a writer's operation (from another subscriber, during a
// dispatch), it waits likewise once that operation has released its locks.
// From the wrapped subscriber it returns at once (the thread flushes after
// the batch it delivers).
//
// Lifetime. Destruction delivers everything queued, flushes the wrapped
// subscriber and joins the thread, before it returns. When the last
// reference goes on the thread itself (the wrapped subscriber letting go
// of the writer), destruction returns at once; the thread delivers the
// rest right after the call that let it go, flushes, and ends, and is
// joined by a later AsyncSubscriber's construction or destruction, or at
// exit. At exit see the top of this file. The wrapped subscriber may call
// std::exit: every other AsyncSubscriber delivers and is joined as at any
// exit, and the process ends on this one's thread, which is not joined;
// the records queued behind the one being delivered are not delivered.
//
// fork(). The thread is not copied into a child. Before fork() returns, in
// the parent, it waits until the thread has delivered the batch it took
// (a slow wrapped subscriber and a full queue make that wait long), so the
// child inherits no lock held in the wrapped subscriber; the parent then goes
// on unchanged. The child starts with an empty queue (what was queued is
// the parent's to deliver) and starts its own thread at its first record;
// its records are delivered, and Flush() and exit work there as in the
// parent. When no thread can be started there, records are delivered on
// the writing thread. (fork() from inside the wrapped subscriber goes on
// delivering in the child on that thread.) An AsyncSubscriber may wrap
// another one made before it, or a subscriber that writes into one made
// before it, at any depth: fork() waits for each, newest first. A wrapped
// subscriber that writes into an AsyncSubscriber made after it (or into a
// writer feeding one) can make fork() wait forever.
//
// Thread-safe: every operation may run on any thread at once.
class KORVANE_API AsyncSubscriber final : public LogSubscriber {
 public:
  static constexpr std::size_t kDefaultCapacity = 8192;

  // Makes the queue (`capacity` slots, two shared references each) and
  // starts the thread. Raises ArgumentNullException for an absent `inner`,
  // ArgumentException for a capacity of 0, OutOfMemoryException when the
  // queue cannot be had, std::system_error when no thread can be started.
  explicit AsyncSubscriber(std::shared_ptr<LogSubscriber> inner,
                           std::size_t capacity = kDefaultCapacity,
                           OverflowPolicy policy = OverflowPolicy::kBlock);
  // The same with every option; raises as above.
  AsyncSubscriber(std::shared_ptr<LogSubscriber> inner, const AsyncSubscriberOptions& options);
  ~AsyncSubscriber() override;
  AsyncSubscriber(const AsyncSubscriber&) = delete;
  AsyncSubscriber& operator=(const AsyncSubscriber&) = delete;

  void OnLog(const std::shared_ptr<Object>& sender,
             const std::shared_ptr<eventArgsLog>& e) override;
  [[nodiscard]] bool RefusesFirst() const noexcept override { return true; }
  void Flush() override;

  // Records dropped by kDropNewest (with kBlock, only a record the wrapped
  // subscriber writes back to a full queue with no memory to hold it).
  [[nodiscard]] std::uint64_t get_dropped() const noexcept;
  // Errors raised by the wrapped subscriber.
  [[nodiscard]] std::uint64_t get_failures() const noexcept;

 private:
  struct Queue;  // the state shared with the thread, and the thread
  std::shared_ptr<Queue> queue_;
};

}  // namespace Korvane

#endif  // KORVANE_SUBSCRIBERS_H_
