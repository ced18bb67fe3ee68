// cLog: the log writer. It filters messages by category bits, stamps each
// accepted one with its owner's text and (unless told not to) the local
// time, and hands it as an eventArgsLog record to every subscriber.
#ifndef KORVANE_LOG_H_
#define KORVANE_LOG_H_

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "Korvane/Codec.h"
#include "Korvane/Export.h"
#include "Korvane/LogRecord.h"
#include "Korvane/runtime/DateTime.h"
#include "Korvane/runtime/Delegate.h"
#include "Korvane/runtime/Object.h"
#include "Korvane/runtime/String.h"

namespace Korvane {

namespace detail {

// What the mask constructors take: an integer other than bool, or an
// unscoped enumeration, which converts to one implicitly as the mask
// operations' arguments do.
template <class T>
concept MaskArgument = (std::integral<T> && !std::same_as<T, bool>) ||
                       (std::is_enum_v<T> && std::is_convertible_v<T, std::underlying_type_t<T>>);

// The time prefix "YYYY/MM/DD hh:mm:ss mmm " (24 characters) of the local
// time. The date-and-seconds part is formatted once for each second it is
// asked for and kept; the milliseconds are written every time. Not
// thread-safe: its writer calls it under the writer's lock.
class TimePrefix {
 public:
  static constexpr std::size_t kLength = 24;

  // Writes the prefix for `when` to out[0..24); no terminating zero.
  void Format(DateTime::Clock::time_point when, char* out) noexcept;

 private:
  static constexpr std::size_t kSecondsPartLength = 20;             // "YYYY/MM/DD hh:mm:ss "
  std::int64_t second_ = std::numeric_limits<std::int64_t>::min();  // seconds since the epoch
  char seconds_part_[kSecondsPartLength] = {};
};

// The count of code units of `text` before its first U+0000, or `size`
// when there is none among text[0..size); reads nothing past text[size).
[[nodiscard]] KORVANE_API std::size_t Utf16Length(const char16_t* text, std::size_t size) noexcept;

// A shared reference that any thread may read or replace at any time; each
// operation is one indivisible step. (libstdc++ 12's
// std::atomic<std::shared_ptr> releases its lock after a load with a relaxed
// order, a data race that ThreadSanitizer rightly reports.) The lock is held
// for a reference-count step only, so it spins; it never fails.
class SharedSlot {
 public:
  [[nodiscard]] std::shared_ptr<Object> Load() const noexcept {
    Lock();
    std::shared_ptr<Object> value = value_;
    Unlock();
    return value;
  }
  void Store(std::shared_ptr<Object> value) noexcept {
    Lock();
    value_.swap(value);
    Unlock();
  }  // the old value is let go of here, outside the lock

 private:
  void Lock() const noexcept {
    while (busy_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  void Unlock() const noexcept { busy_.clear(std::memory_order_release); }

  mutable std::atomic_flag busy_;
  std::shared_ptr<Object> value_;  // guarded by busy_
};

// A nonzero number that differs between threads alive at the same time:
// the thread pointer where the compiler can read it in place (GCC and clang
// on x86-64 and AArch64), else the address of a thread-local object.
[[nodiscard]] inline std::uintptr_t ThreadTag() noexcept {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
  return reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer());
#else
  thread_local const char tag = 0;
  return reinterpret_cast<std::uintptr_t>(&tag);
#endif
}

// A recursive lock: the thread that holds it may take it again, and must
// release it once per take. A thread that finds it held spins for a short
// while (a write holds it for well under a microsecond) and then sleeps
// until it is released. Taking it never fails and never allocates. Not
// copyable.
class RecursiveLock {
 public:
  RecursiveLock() noexcept = default;
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

  void lock() noexcept {
    const std::uintptr_t me = ThreadTag();
    // Only this thread ever stores its own id, so seeing it means holding.
    if (owner_.load(std::memory_order_relaxed) == me) {
      ++depth_;
      return;
    }
    std::uint32_t expected = kFree;
    if (!state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      LockContended();
    }
    owner_.store(me, std::memory_order_relaxed);
    depth_ = 1;
  }
  // Call only from the holding thread.
  void unlock() noexcept {
    if (--depth_ != 0) return;
    owner_.store(0, std::memory_order_relaxed);
    if (state_.exchange(kFree, std::memory_order_release) == kWaitedFor) WakeOne();
  }

 private:
  static constexpr std::uint32_t kFree = 0, kHeld = 1, kWaitedFor = 2;
  void LockContended() noexcept;
  void WakeOne() noexcept;

  std::atomic<std::uint32_t> state_{kFree};
  std::atomic<std::uintptr_t> owner_{0};  // the holder's ThreadTag(), 0 when free
  std::uint32_t depth_ = 0;               // takes by the holder; touched by the holder only
};

}  // namespace detail

// A log writer for use from any number of threads at once.
//
// Each write names one or more category bits; the writer drops the message
// unless one of them is enabled in its mask. An accepted message becomes one
// line, owner prefix + time prefix + message, where the owner prefix is the
// owner's ToString() and " - " (" - " alone when that text is empty or
// absent, nothing without an owner) and the time prefix is the local time as
// "YYYY/MM/DD hh:mm:ss mmm " (24 characters) when the time display is on.
// The line and the caller's code become one eventArgsLog, handed to every
// subscriber in the order of subscription. The writer stores and prints
// nothing itself.
//
// Threads. A write whose categories are all disabled does one atomic load
// and a test: no lock, no clock, no allocation (and its branch is laid out
// as the straight path, the accepted one being costly anyway). An accepted write holds the
// writer's recursive lock from the category test to the end of its
// dispatch, so subscribers of one writer run one at a time, on the writing
// thread. The subscriber list has a second recursive lock, held by
// add__event_log, remove__event_log and each whole dispatch; a write takes
// the writer's lock first and the list lock second, adding and removing only
// the list lock. The list is immutable and swapped whole on change, so a
// dispatch walks the list as it stood when it began. A subscriber may write
// to the same writer (its record is dispatched at once, nested) and may add
// or remove subscribers, itself included (the change applies from the next
// dispatch). A subscriber must not wait for another thread that writes to,
// or changes the subscribers of, the same writer. Mask changes,
// set_display_time and set_owner take neither lock: each is one indivisible
// update, and a write running at the same time sees the old or the new
// value (it reads the owner once).
//
// Errors raised while a line is composed or dispatched (the owner's
// ToString, the conversion, the record, a subscriber) stop that dispatch and
// are written to the trace output as one line, "EXCEPTION in external cLog
// event handler :" + message + " " + stack trace; a Korvane::Exception gives
// its Message() and StackTrace(), another std::exception its what() and an
// empty stack trace, and anything else thrown the line "EXCEPTION in
// external cLog event handler". They go no further: the write returns its
// normal count.
//
// Ownership: the writer owns its mask, locks and codec, holds its owner and
// subscribers by shared reference and never destroys them. Made with
// std::make_shared; not copyable. It passes itself as `sender`; a writer not
// owned by a std::shared_ptr passes a non-owning reference. It must not be
// destroyed while any of its operations runs.
class KORVANE_API cLog : public Object {
 public:
  // Mask 0 (nothing accepted until bits are enabled), time display on.
  cLog() : cLog(0u, true, Parts{}) {}
  // Mask 0, time display as passed. Only a real bool selects this one.
  template <class B>
  requires std::same_as<B, bool>
  explicit cLog(B display_time) : cLog(0u, display_time, Parts{}) {}
  // Mask `uModeFlags`, time display on. Any integer, or a constant of an
  // unscoped enumeration (as category bits often are), selects this one
  // (cLog(1), cLog(0x3u), cLog(kNet)); it is taken modulo 2^32, as a
  // static_cast does.
  template <detail::MaskArgument I>
  explicit cLog(I uModeFlags) : cLog(static_cast<std::uint32_t>(uModeFlags), true, Parts{}) {}
  // Both as passed.
  template <detail::MaskArgument I>
  cLog(I uModeFlags, bool display_time)
      : cLog(static_cast<std::uint32_t>(uModeFlags), display_time, Parts{}) {}
  // Each constructor raises OutOfMemoryException when the writer's parts
  // (lock, codec) cannot be had.

  // Destroys the mask, then the lock, then the codec, swallowing any error.
  // Leaves the owner and the subscribers alone.
  ~cLog() override;
  cLog(const cLog&) = delete;
  cLog& operator=(const cLog&) = delete;

  // The category mask. Each operation is one indivisible update or read.
  [[nodiscard]] std::uint32_t get_mask() const noexcept { return m_cFlags->flags(); }
  void set_mask(std::uint32_t flg) noexcept { m_cFlags->flags(flg); }
  // Enables the bits of `flg`.
  void set_flag(std::uint32_t flg) noexcept { m_cFlags->set(flg, 0); }
  // Disables the bits of `flg`.
  void clear_flag(std::uint32_t flg) noexcept { m_cFlags->clear(flg); }
  // True when any bit of `flg` is enabled.
  [[nodiscard]] bool isset_flag(std::uint32_t flg) const noexcept { return m_cFlags->isSet(flg); }

  // Whether lines carry the time prefix. set_display_time changes it for
  // the writes that start afterwards.
  [[nodiscard]] bool get_display_time() const noexcept {
    return m_display_time.load(std::memory_order_relaxed);
  }
  void set_display_time(bool value) noexcept {
    m_display_time.store(value, std::memory_order_relaxed);
  }

  // The owner whose text form starts each line; absent for none.
  [[nodiscard]] std::shared_ptr<Object> get_owner() const noexcept { return _owner.Load(); }
  void set_owner(std::shared_ptr<Object> value) noexcept { _owner.Store(std::move(value)); }

  // Writes text. An absent `message` counts as empty. Returns 0 when no bit
  // of `nFlags` is enabled (nothing else happens); otherwise dispatches one
  // record and returns the length of `message` plus the time prefix's 24
  // when the time display is on, at most INT32_MAX (an accepted write can
  // thus return 0 too). Raises nothing: taking the writer's lock cannot
  // fail, and errors after it are traced (see above).
  std::int32_t write(std::uint32_t nFlags, std::int32_t code, const String& message) {
    if (!isset_flag(nFlags)) [[likely]]
      return 0;
    return WriteAccepted(code, message.IsNull() ? std::u16string_view() : message.View());
  }
  std::int32_t write(std::uint32_t nFlags, const String& message) {
    return write(nFlags, 0, message);
  }
  // The same for a literal (or any zero-terminated array), read up to its
  // first U+0000 as String(const char16_t*) would (and never past the
  // array); no String is made for it, so a disabled write allocates
  // nothing.
  template <std::size_t N>
  std::int32_t write(std::uint32_t nFlags, std::int32_t code, const char16_t (&message)[N]) {
    if (!isset_flag(nFlags)) [[likely]]
      return 0;
    return WriteAccepted(code, std::u16string_view(message, detail::Utf16Length(message, N)));
  }
  template <std::size_t N>
  std::int32_t write(std::uint32_t nFlags, const char16_t (&message)[N]) {
    return write(nFlags, 0, message);
  }

  // Writes native text (UTF-8, zero-terminated). Returns -1 for an absent
  // `szFmt` (before the category test), 0 when no bit of `nFlags` is
  // enabled, and otherwise the byte count of `szFmt` (the time prefix not
  // counted; at most INT32_MAX). The record's text is the owner prefix, then
  // the time prefix and `szFmt` decoded as UTF-8. A message of any length is
  // delivered whole: the line is made in 1024 bytes on the stack when it
  // fits there and on the heap otherwise (a heap line that cannot be had is
  // traced like any error of composing). The writer's codec converts the
  // line. Raises as the text form.
  std::int32_t write(std::uint32_t nFlags, std::int32_t code, const char* szFmt) {
    if (szFmt == nullptr) return -1;
    if (!isset_flag(nFlags)) [[likely]]
      return 0;
    return WriteAccepted(code, szFmt);
  }
  std::int32_t write(std::uint32_t nFlags, const char* szFmt) { return write(nFlags, 0, szFmt); }

  // Converts `szBuffer` (UTF-8) to text with the writer's codec, under the
  // writer's lock and whether or not the category is enabled, and writes it
  // as the text form does; returns what that returns. Raises
  // NullReferenceException for an absent `szBuffer`, writing nothing.
  std::int32_t writeString(std::uint32_t nFlags, std::int32_t code, const char* szBuffer);
  std::int32_t writeString(std::uint32_t nFlags, const char* szBuffer) {
    return writeString(nFlags, 0, szBuffer);
  }

  // Appends `eh` to the subscriber list (the same callback may stand in it
  // more than once); an absent `eh` changes nothing. Raises
  // OutOfMemoryException when the new list cannot be had; the list is then
  // unchanged.
  void add__event_log(const eventHandlerLog& eh);
  // Removes the last entry equal to `eh` (same target and operation);
  // nothing happens when there is none or `eh` is absent. Raises as
  // add__event_log.
  void remove__event_log(const eventHandlerLog& eh);

  // Formatted writes, defined in <Korvane/LogFormat.h> (which needs the fmt
  // library): write(nFlags, code, "{} sent {} bytes", peer, n) and the same
  // without a code, with at least one argument; FormatString is the format
  // text checked against the arguments at compile time. WriteFormattedLine
  // is their accepted path: it writes line[0..length), which a zero follows,
  // as the native form does and returns what that returns.
  template <class... Args>
  class FormatString;
  template <class... Args>
  requires(sizeof...(Args) > 0) std::int32_t
      write(std::uint32_t nFlags, std::int32_t code,
            FormatString<std::type_identity_t<Args>...> format, Args&&... args);
  template <class... Args>
  requires(sizeof...(Args) > 0) std::int32_t
      write(std::uint32_t nFlags, FormatString<std::type_identity_t<Args>...> format,
            Args&&... args);
  std::int32_t WriteFormattedLine(std::uint32_t nFlags, std::int32_t code, const char* line,
                                  std::size_t length);

 protected:
  // Calls every subscriber, in list order, with `i1` as sender and `i2` as
  // record, under the subscriber-list lock. The first error a subscriber
  // raises ends the dispatch and passes to the caller.
  void raise__event_log(const std::shared_ptr<Object>& i1, const std::shared_ptr<eventArgsLog>& i2);

 private:
  struct Parts {};
  cLog(std::uint32_t uModeFlags, bool display_time, Parts);

  std::int32_t WriteAccepted(std::int32_t code, std::u16string_view message);
  std::int32_t WriteAccepted(std::int32_t code, const char* szFmt);
  // The owner prefix: absent without an owner, else the owner's text form
  // (which may be absent or empty; " - " follows it).
  [[nodiscard]] std::optional<String> OwnerText() const;
  // Makes the record (stamped `when`, holding `text`, which is present) and
  // raises the event with it.
  void Dispatch(DateTime::Clock::time_point when, std::int32_t code, String&& text);
  // This writer as the sender: an owning reference when a std::shared_ptr
  // owns it, else a non-owning one. Call under *m_cr_sec.
  [[nodiscard]] std::shared_ptr<Object> Sender();
  // Replaces the subscriber list with `next`. Under m_cr_event_log.
  void ReplaceList(InvocationList<eventHandlerLog>&& next);

  InvocationList<eventHandlerLog> _event_log;  // guarded by m_cr_event_log
  // A dispatch walks _event_log in place. A list replaced while a dispatch
  // runs (by one of its subscribers) is kept here until the outermost
  // dispatch ends, so the walk's entries stay alive. Both guarded by
  // m_cr_event_log.
  std::vector<InvocationList<eventHandlerLog>> m_replaced_lists;
  std::uint32_t m_dispatch_depth = 0;
  bool m_owned = false;  // a std::shared_ptr owned this writer once; under *m_cr_sec
  std::atomic<bool> m_display_time;
  // Held in place, not on the heap, so the disabled write is one load;
  // reset first in the destructor to keep the order of destruction.
  std::optional<cFlag> m_cFlags;
  std::unique_ptr<ASCIICodec> _codec;  // used under *m_cr_sec
  std::unique_ptr<detail::RecursiveLock> m_cr_sec;
  detail::SharedSlot _owner;
  detail::RecursiveLock m_cr_event_log;  // the subscriber-list lock
  detail::TimePrefix m_time_prefix;      // guarded by *m_cr_sec
};

}  // namespace Korvane

#endif  // KORVANE_LOG_H_
