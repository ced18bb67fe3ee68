// cLog: the log writer. It filters messages by category bits, stamps each
// accepted one with its owner's text and (unless told not to) the local
// time, and hands it as an eventArgsLog record to every subscriber.
#ifndef KORVANE_LOG_H_
#define KORVANE_LOG_H_

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "Korvane/Codec.h"
#include "Korvane/Export.h"
#include "Korvane/LogRecord.h"
#include "Korvane/internal/LogParts.h"
#include "Korvane/internal/ThreadAnnotations.h"
#include "Korvane/runtime/DateTime.h"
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
// destroyed while any of its operations runs. The writer lets go of an owner
// or a subscriber (one replaced by set_owner, one removed) only once the
// thread holds no writer's lock: when the outermost writer operation on that
// thread ends. So their destructors may write, change subscribers, or join a
// thread that does.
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
  // (lock, codec) cannot be had.

  // Destroys the mask, then the lock, then the codec (none of whose
  // destructors can raise). Leaves the owner and the subscribers alone.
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
  // owner is let go of after the update (outside every lock).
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
    const std::u16string_view all(message, N);
    return WriteAccepted(code, all.substr(0, std::min(all.find(u'\0'), N)));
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
  // Removes the last entry equal to `eh` (same target and operation, a
  // weak and a strong callback alike); nothing happens when there is none
  // or `eh` is absent. Raises as add__event_log. The entry removed is let go
  // of outside every lock (see Ownership).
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

  // The references a write takes and lets go of only after its lock: the
  // owner it read, and the writer's own reference passed as `sender` (a
  // subscriber may let go of the user's last one meanwhile).
  struct Held {
    std::shared_ptr<Object> owner;
    std::shared_ptr<Object> self;
  };
  std::int32_t WriteAccepted(std::int32_t code, std::u16string_view message);
  std::int32_t WriteAccepted(std::int32_t code, const char* szFmt);
  // Composes the line (owner prefix, time prefix, then `message` widened or
  // `native` decoded), makes the record and raises the event; what it takes
  // is put in `held`, which the caller lets go of after the lock. Call
  // under *m_cr_sec. Instantiated only inside the library, so not exported.
  template <class Message>
  KORVANE_NO_EXPORT void ComposeOrTrace(std::int32_t code, Message message, bool with_time,
                                        Held& held) KORVANE_REQUIRES(*m_cr_sec);
  template <class Message>
  KORVANE_NO_EXPORT void Compose(std::int32_t code, Message message, bool with_time, Held& held)
      KORVANE_REQUIRES(*m_cr_sec);
  // raise__event_log without a ReleaseScope of its own: call it inside one.
  void Raise(const std::shared_ptr<Object>& i1, const std::shared_ptr<eventArgsLog>& i2);
  // Makes the record (stamped `when`, holding `text`) and raises the event
  // with held.self as sender.
  void Dispatch(DateTime::Clock::time_point when, std::int32_t code, String&& text, Held& held);
  // Puts `next` in place of the list and hands the old one back, to be let
  // go of after the lock.
  InvocationList<eventHandlerLog> ReplaceList(InvocationList<eventHandlerLog>&& next)
      KORVANE_REQUIRES(m_cr_event_log);

  InvocationList<eventHandlerLog> _event_log KORVANE_GUARDED_BY(m_cr_event_log);
  std::atomic<bool> m_display_time;
  // Held in place, not on the heap, so the disabled write is one load;
  // reset first in the destructor to keep the order of destruction.
  std::optional<cFlag> m_cFlags;
  std::unique_ptr<ASCIICodec> _codec KORVANE_PT_GUARDED_BY(*m_cr_sec);
  std::unique_ptr<detail::RecursiveLock> m_cr_sec;  // the writer's lock
  mutable detail::Mutex m_owner_mutex;              // held for a reference-count step only
  std::shared_ptr<Object> _owner KORVANE_GUARDED_BY(m_owner_mutex);
  detail::RecursiveLock m_cr_event_log;  // the subscriber-list lock
  detail::TimePrefix m_time_prefix KORVANE_GUARDED_BY(*m_cr_sec);
};

}  // namespace Korvane

#endif  // KORVANE_LOG_H_
