// The pieces a log writer is built from: the category mask (cFlag), the log
// record handed to subscribers (eventArgsLog) and the subscriber callback
// type (eventHandlerLog).
#ifndef KORVANE_LOGRECORD_H_
#define KORVANE_LOGRECORD_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "Korvane/Export.h"
#include "Korvane/runtime/DateTime.h"
#include "Korvane/runtime/Delegate.h"
#include "Korvane/runtime/Object.h"
#include "Korvane/runtime/String.h"

// A 32-bit set of category bits; a new mask has none set. A native class,
// used inside the library (cLog keeps one as its mask).
//
// Thread-safe: the bits are held in a std::atomic, so every operation is one
// indivisible update or read, and two threads changing the mask at once
// never lose either change. The mask orders no other memory (relaxed
// atomics): it says which categories are on, nothing more. Not copyable.
class KORVANE_API cFlag {
 public:
  cFlag() noexcept = default;
  virtual ~cFlag();
  cFlag(const cFlag&) = delete;
  cFlag& operator=(const cFlag&) = delete;

  // The bits become (bits | set_flg) & ~clean_flg, in one update; a bit named
  // in both ends up cleared. Returns the new bits.
  std::uint32_t set(std::uint32_t set_flg, std::uint32_t clean_flg) noexcept {
    if (clean_flg == 0) return m_bits.fetch_or(set_flg, std::memory_order_relaxed) | set_flg;
    if (set_flg == 0) return clear(clean_flg);
    std::uint32_t old = m_bits.load(std::memory_order_relaxed);
    std::uint32_t next = 0;
    do {
      next = (old | set_flg) & ~clean_flg;
    } while (!m_bits.compare_exchange_weak(old, next, std::memory_order_relaxed));
    return next;
  }

  // True when any one of the bits of `flg` is set (not all of them);
  // isSet(0) is false.
  [[nodiscard]] bool isSet(std::uint32_t flg) const noexcept {
    return (m_bits.load(std::memory_order_relaxed) & flg) != 0;
  }

  // The bits become bits & ~flg, in one update. Returns the new bits.
  std::uint32_t clear(std::uint32_t flg) noexcept {
    return m_bits.fetch_and(~flg, std::memory_order_relaxed) & ~flg;
  }

  // Replaces the bits with `flg` and returns `flg`.
  std::uint32_t flags(std::uint32_t flg) noexcept {
    m_bits.store(flg, std::memory_order_relaxed);
    return flg;
  }
  // The bits.
  [[nodiscard]] std::uint32_t flags() const noexcept {
    return m_bits.load(std::memory_order_relaxed);
  }

 private:
  std::atomic<std::uint32_t> m_bits{0};
};

namespace Korvane {

class cLog;

// One accepted log message: when it was made, its text, the code the
// writer's caller chose and the category bits its write named. A log writer
// makes one per accepted message, hands it to its subscribers by shared
// reference and keeps none, so a subscriber may hold on to it.
//
// The record does not guard itself: the writer never changes a record once
// made, but every subscriber of one write receives the same record, so a
// subscriber that calls a setter changes what later subscribers see.
// Not copyable; made with std::make_shared.
class KORVANE_API eventArgsLog : public EventArgs {
 public:
  // Each constructor reads the local clock first, before any other field is
  // set. The message is `msg` (texts are immutable, so the copy shares it);
  // the code is `code`, or 0. Raise ArgumentNullException when `msg` is
  // absent.
  eventArgsLog();
  explicit eventArgsLog(const String& msg);
  eventArgsLog(std::int32_t code, const String& msg);

  // For the log writer, which has read the clock already (for the line's
  // time prefix) and hands over its line: the time stamp is `when`, the
  // message `msg` (present), the code `code`, the category bits `flags`.
  // Only cLog can make a Key.
  class Key {
    friend class cLog;
    Key() noexcept = default;
  };
  eventArgsLog(Key, DateTime::Clock::time_point when, std::int32_t code, String&& msg,
               std::uint32_t flags = 0) noexcept
      : _timestamp(when), _message(std::move(msg)), _code(code), _flags(flags) {}
  // The same with the line written afterwards by BuildLine, into room the
  // writer allocated with the record (the record and its line are then one
  // block): the message is absent until then.
  eventArgsLog(Key, DateTime::Clock::time_point when, std::int32_t code,
               std::uint32_t flags) noexcept
      : _timestamp(when), _code(code), _flags(flags) {}
  // Writes the line into `room` (String::InPlaceBytes(max_length) bytes in
  // the record's own block) as String::BuildAtMost does. A copy of the line
  // may outlive the record: the record's block then stays until the last
  // copy goes.
  template <class Fill>
  void BuildLine(Key, void* room, std::int32_t max_length, Fill&& fill) {
    _message = String::BuildInPlace(room, max_length, &LastLineCopyGone, fill);
    _line_room = room;
  }
  ~eventArgsLog() override;
  eventArgsLog(const eventArgsLog&) = delete;
  eventArgsLog& operator=(const eventArgsLog&) = delete;

  // The time of the record's creation, in local time. The record keeps the
  // raw clock value and breaks it into local fields on each call, so making
  // a record never touches the time zone.
  [[nodiscard]] DateTime get_timestamp() const noexcept;
  // Stores any value.
  void set_timestamp(const DateTime& nv) noexcept;

  // The message; never absent. The reference is valid while the record
  // lives and until the next set_message.
  [[nodiscard]] const String& get_message() const noexcept { return _message; }
  // Stores `msg`. Raises ArgumentNullException when `msg` is absent and
  // then keeps the old message.
  void set_message(const String& msg);

  [[nodiscard]] std::int32_t get_code() const noexcept { return _code; }
  // Stores any value.
  void set_code(std::int32_t value) noexcept { _code = value; }

  // The category bits of the write that made the record, as passed to it;
  // 0 for a record made with the public constructors. Subscribers filter
  // by them (LogSubscriber::set_mask).
  [[nodiscard]] std::uint32_t get_flags() const noexcept { return _flags; }
  // Stores any value.
  void set_flags(std::uint32_t value) noexcept { _flags = value; }

 private:
  // Lets go of the line built in the record's block (`_message` while it is
  // that line).
  void LetGoOfLine() noexcept;
  static void LastLineCopyGone(void* slot) noexcept;

  DateTime::Clock::time_point _timestamp;
  String _message;
  // The room of the line built in the record's block while `_message` is
  // that line; null otherwise.
  void* _line_room = nullptr;
  std::int32_t _code = 0;
  std::uint32_t _flags = 0;
};

// A log subscriber: a sealed callback called with the writer as `sender` and
// the record as `e`. Made from a target and a member function,
// eventHandlerLog(target, &T::OnLog), or from a free function,
// eventHandlerLog(&onLog); it keeps its target alive. Two callbacks with the
// same target and operation are equal; a default-constructed one is absent.
// eventHandlerLog::Weak(target, &T::OnLog) holds its target by
// std::weak_ptr: it does not keep the target alive, does nothing once the
// target is gone, and is equal to the strong one with the same target and
// operation. A subscriber that keeps its writer, or that is kept by the
// writer's owner, subscribes so (see cLog, "Reference cycles"). See
// Delegate for the rest.
class eventHandlerLog final : public Delegate<void(const std::shared_ptr<Object>& sender,
                                                   const std::shared_ptr<eventArgsLog>& e)> {
 public:
  using Delegate::Delegate;

  template <class T, class Op>
  [[nodiscard]] static eventHandlerLog Weak(const std::shared_ptr<T>& target, Op op) {
    eventHandlerLog handler;
    static_cast<Delegate&>(handler) = Delegate::Weak(target, op);
    return handler;
  }

 private:
  friend class LogSubscriber;
  friend class cLog;
  // The mask of the subscriber this callback calls, when that subscriber
  // refuses what its mask does not take before any other work (set by
  // LogSubscriber::Handler); absent for every other callback. A writer
  // whose subscribers all refuse a write makes no record for it.
  std::shared_ptr<const std::atomic<std::uint32_t>> mask_;
};

}  // namespace Korvane

#endif  // KORVANE_LOGRECORD_H_
