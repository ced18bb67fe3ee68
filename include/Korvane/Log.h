// cLog: the log writer. It filters messages by category bits, stamps each
// accepted one with its owner's text and (unless told not to) the local
// time, and hands it as an eventArgsLog record to every subscriber.
#ifndef KORVANE_LOG_H_
#define KORVANE_LOG_H_

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "Korvane/Export.h"
#include "Korvane/LogRecord.h"
#include "Korvane/internal/LogParts.h"
#include "Korvane/runtime/Delegate.h"
#include "Korvane/runtime/Object.h"
#include "Korvane/runtime/String.h"

namespace Korvane {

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
// as the straight path, the accepted one being costly anyway). An accepted
// write holds the writer's recursive lock from the category test to the end
// of its dispatch, so subscribers of one writer run one at a time, on the
// writing thread, and records reach them in time-stamp order. The same lock
// guards the subscriber list: add__event_log and remove__event_log take it,
// so from another thread they wait for a write in progress (composing and
// dispatch). The list is immutable and swapped whole on change, so a
// dispatch walks the list as it stood when it began. A subscriber may write
// to the same writer (its record is dispatched at once, nested) and may add
// or remove subscribers, itself included (the change applies from the next
// dispatch). A subscriber must not wait for another thread that writes to,
// or changes the subscribers of, the same writer. Mask changes,
// set_display_time and set_owner take no writer's lock: each is one indivisible
// update, and a write running at the same time sees the old or the new
// value (it reads the owner once).
//
// Fork. The writer's locks are not taken across fork(): a child forked
// while another thread of the parent was inside a write, set_owner or
// get_owner of a writer finds that writer's lock held and waits for ever
// in its first use of it. A child of a process whose other threads may be
// writing uses a writer of its own.
//
// Subscribers' masks. When every subscriber in the list is the callback a
// LogSubscriber's Handler() made and each refuses by its mask first (the
// ready-made ones do; see LogSubscriber::RefusesFirst), an accepted write
// whose bits no such mask meets makes no line and no record: the owner's
// text is not asked for and nothing is dispatched. It still takes the
// writer's lock, tests the masks there and returns what it would return
// otherwise.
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
// Ownership: the writer owns its mask, lock and codec, holds its owner and
// subscribers by shared reference and never destroys them. Made with
// std::make_shared; not copyable. It passes itself as `sender`; a writer not
// owned by a std::shared_ptr passes a non-owning reference. It must not be
// destroyed while any of its operations runs. The writer lets go of an owner
// or a subscriber (one replaced by set_owner, one removed) only once the
// thread holds no writer's lock: when the outermost writer operation on that
// thread ends. So their destructors may write, change subscribers, or join a
// thread that does. A subscriber may let go of the last reference to the
// writer that calls it (a global writer reset, a weak subscription's target
// letting go of its writer): the writer then lives until that outermost
// operation ends, and is destroyed there.
//
// Reference cycles. Shared references that come back to their holder are
// never freed. Three patterns meet a log writer:
// - an owner that owns its writer (s->log->set_owner(s)): the writer holds
//   its owner, so hand the writer a separate object (a small name object)
//   as owner, or clear it (set_owner(nullptr)) when the owner goes;
// - a subscriber that keeps its writer (a member std::shared_ptr<cLog>
//   that it subscribes to): subscribe it weakly,
//   log->add__event_log(eventHandlerLog::Weak(self, &T::OnLog)), or keep a
//   std::weak_ptr<cLog>;
// - a subscriber that stores `sender` (a std::shared_ptr<Object> member):
//   store a std::weak_ptr, or subscribe weakly.
// A weak subscription does nothing once its target is gone and can be
// removed with an equal callback, weak or not.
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
  // (lock, codec, time cache) cannot be had.

  // Destroys the mask, then the lock, then the codec (none of whose
  // destructors can raise), then lets go of the owner and the subscribers.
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

  // The owner whose text form starts each line; absent for none. The old
  // owner is let go of after the update (outside every lock); when a write
  // is asking it for its text meanwhile, that write lets go of it once it
  // ends, after its lock.
  [[nodiscard]] std::shared_ptr<Object> get_owner() const noexcept;
  void set_owner(std::shared_ptr<Object> value) noexcept;

  // Writes text. An absent `message` counts as empty. Returns 0 when no bit
  // of `nFlags` is enabled (nothing else happens); otherwise dispatches one
  // record and returns the length of `message` plus the time prefix's 24
  // when the time display is on, at most INT32_MAX (an accepted write can
  // thus return 0 too). Raises nothing: taking the writer's lock cannot
  // fail, and errors after it are traced (see above).
  std::int32_t write(std::uint32_t nFlags, std::int32_t code, const String& message) {
    if (!isset_flag(nFlags)) [[likely]]
      return 0;
    return WriteAccepted(nFlags, code, message.IsNull() ? std::u16string_view() : message.View());
  }
  std::int32_t write(std::uint32_t nFlags, const String& message) {
    return write(nFlags, 0, message);
  }
  // The same for a literal (or any zero-terminated array), read up to its
  // first U+0000 as String(const char16_t*) would (and never past the
  // array); no String is made for it, so a disabled write allocates
  // nothing. A literal's length is found when the program is compiled.
  template <std::size_t N>
  std::int32_t write(std::uint32_t nFlags, std::int32_t code, const char16_t (&message)[N]) {
    if (!isset_flag(nFlags)) [[likely]]
      return 0;
    return WriteAccepted(nFlags, code,
                         std::u16string_view(message, detail::LiteralLength(message)));
  }
  template <std::size_t N>
  std::int32_t write(std::uint32_t nFlags, const char16_t (&message)[N]) {
    return write(nFlags, 0, message);
  }

  // Writes native text (UTF-8, zero-terminated). Returns -1 for an absent
  // `szFmt` (before the category test), 0 when no bit of `nFlags` is
  // enabled, and otherwise the byte count of `szFmt` (the time prefix not
  // counted; at most INT32_MAX). The record's text is the owner prefix, then
  // the time prefix and `szFmt` decoded as UTF-8 (ill-formed sequences
  // give U+FFFD, as the codec's ascii2unicode does). A message of any
  // length is delivered whole: the whole line is composed straight into the
  // record's text, so no native line is made and nothing is cut (a line that
  // cannot be had is traced like any error of composing). Raises as the
  // text form.
  std::int32_t write(std::uint32_t nFlags, std::int32_t code, const char* szFmt) {
    if (szFmt == nullptr) return -1;
    if (!isset_flag(nFlags)) [[likely]]
      return 0;
    return WriteAccepted(nFlags, code, std::string_view(szFmt));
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
  // Removes the last entry equal to `eh` (same target and operation, a
  // weak and a strong callback alike); nothing happens when there is none
  // or `eh` is absent. Raises as add__event_log. The entry removed is let go
  // of outside every lock (see Ownership).
  void remove__event_log(const eventHandlerLog& eh);

  // Formatted writes, defined in <Korvane/LogFormat.h> (which needs the fmt
  // library): write(nFlags, code, "{} sent {} bytes", peer, n) and the same
  // without a code, with at least one argument; FormatString is the format
  // text checked against the arguments at compile time.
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

 protected:
  // Calls every subscriber, in list order, with `i1` as sender and `i2` as
  // record, under the writer's lock. The first error a subscriber raises
  // ends the dispatch and passes to the caller.
  void raise__event_log(const std::shared_ptr<Object>& i1, const std::shared_ptr<eventArgsLog>& i2);

 private:
  struct Parts {};
  // The lock, the subscriber list, the owner, the codec and the time cache;
  // defined in the library.
  class Impl;
  cLog(std::uint32_t uModeFlags, bool display_time, Parts);

  std::int32_t WriteAccepted(std::uint32_t flags, std::int32_t code, std::u16string_view message);
  std::int32_t WriteAccepted(std::uint32_t flags, std::int32_t code, std::string_view native);
  // The formatted writes' accepted path (defined in <Korvane/LogFormat.h>):
  // formats, then writes the bytes with WriteFormattedLine.
  template <class Format, class... Args>
  std::int32_t FormatAndWrite(std::uint32_t flags, std::int32_t code, Format format,
                              Args&&... args);
  // Writes line[0..length) (UTF-8, zero bytes included) as the native form
  // writes its text, with no category test (the caller made it), and
  // returns `length` (at most INT32_MAX).
  std::int32_t WriteFormattedLine(std::uint32_t flags, std::int32_t code, const char* line,
                                  std::size_t length);

  // Held in place, not on the heap, so the disabled write is one load;
  // reset first in the destructor to keep the order of destruction.
  std::optional<cFlag> m_cFlags;
  std::atomic<bool> m_display_time;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace Korvane

#endif  // KORVANE_LOG_H_
