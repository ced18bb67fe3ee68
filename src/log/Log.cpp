#include "Korvane/Log.h"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>

#include "Korvane/Codec.h"
#include "Korvane/internal/ThreadAnnotations.h"
#include "Korvane/runtime/Exception.h"
#include "Korvane/runtime/Trace.h"
#include "log/HandlerError.h"
#include "log/PendingLine.h"
#include "log/ReleaseScope.h"
#include "log/TimePrefix.h"
#include "runtime/ForcedUnwind.h"
#include "runtime/Utf8.h"
#include "tree/NodeFieldGuard.h"

namespace Korvane {
namespace detail {
namespace {

// The writer's lock: a std::recursive_mutex, annotated for clang's
// thread-safety analysis.
class KORVANE_CAPABILITY("mutex") WriterLock {
 public:
  void lock() KORVANE_ACQUIRE() { mutex_.lock(); }
  void unlock() KORVANE_RELEASE() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a WriterLock for its scope.
class KORVANE_SCOPED_CAPABILITY WriterLockGuard {
 public:
  explicit WriterLockGuard(WriterLock& lock) noexcept KORVANE_ACQUIRE(lock) : lock_(lock) {
    lock_.lock();
  }
  ~WriterLockGuard() KORVANE_RELEASE() { lock_.unlock(); }
  WriterLockGuard(const WriterLockGuard&) = delete;
  WriterLockGuard& operator=(const WriterLockGuard&) = delete;

 private:
  WriterLock& lock_;
};

}  // namespace
}  // namespace detail

namespace {

constexpr std::size_t kPrefixLength = detail::TimePrefix::kLength;
constexpr char16_t kOwnerSeparator[] = u" - ";
constexpr std::size_t kOwnerSeparatorLength = 3;
constexpr std::int64_t kMaxCount = std::numeric_limits<std::int32_t>::max();

std::int32_t Count(std::int64_t n) noexcept {
  return static_cast<std::int32_t>(std::min(n, kMaxCount));
}

// Hands a weak subscriber's pinned target to the outermost ReleaseScope.
struct HoldPinned {
  std::shared_ptr<const void>& pinned;
  ~HoldPinned() { detail::ReleaseScope::Hold(std::move(pinned)); }
};

// The most code units a message can take in the line, and writing them
// there, returning how many it wrote: text is copied as it is (one
// memmove), native text decoded from UTF-8 in one pass (a byte gives at
// most one unit).
std::size_t MaxUnits(std::u16string_view text) noexcept { return text.size(); }
std::size_t MaxUnits(std::string_view native) noexcept { return native.size(); }
std::size_t Fill(std::u16string_view text, char16_t* out) noexcept {
  std::copy(text.begin(), text.end(), out);
  return text.size();
}
std::size_t Fill(std::string_view native, char16_t* out) noexcept {
  return detail::DecodeUtf8(native, out, native.size());
}

// A line decoded into room for its upper bound that uses less than half of
// room for more than this many units is copied into a record made for its
// own length, so that a record of multi-byte text holds no more than it
// needs.
constexpr std::size_t kSlackCopyUnits = 256;

// Allocates a record's block with room after it for its line (see
// String::BuildInPlace), and says where that room is.
template <class T>
struct WithRoom {
  using value_type = T;
  WithRoom(std::size_t bytes, void*& at) noexcept : room_bytes(bytes), room(&at) {}
  template <class U>
  WithRoom(const WithRoom<U>& other) noexcept  // NOLINT(google-explicit-constructor)
      : room_bytes(other.room_bytes), room(other.room) {}
  T* allocate(std::size_t n) {
    constexpr std::size_t kAlign = alignof(std::max_align_t);
    static_assert(alignof(T) <= kAlign);
    const std::size_t head = (n * sizeof(T) + kAlign - 1) / kAlign * kAlign;
    void* const block = ::operator new(head + room_bytes);
    *room = static_cast<char*>(block) + head;
    return static_cast<T*>(block);
  }
  void deallocate(T* block, std::size_t) noexcept { ::operator delete(block); }
  friend bool operator==(const WithRoom&, const WithRoom&) noexcept { return true; }

  std::size_t room_bytes;
  void** room;
};

// What a write takes and lets go of only after its lock: the owner it read
// and its text (absent without an owner), and the writer's own reference
// passed as `sender` (a subscriber may let go of the user's last one
// meanwhile).
struct Held {
  std::shared_ptr<Object> owner;
  std::optional<String> owner_text;
  std::shared_ptr<Object> self;
};

// Lets go of what a write held, after its lock. The writer's own reference
// goes last: when a subscriber let go of the user's last one, the writer is
// destroyed here, after its lock.
void LetGo(detail::ReleaseScope& scope, Held& held) noexcept {
  scope.LetGo(std::move(held.owner));
  scope.LetGo(std::move(held.self));
}

}  // namespace

// Not exported: only the library uses it.
class KORVANE_NO_EXPORT cLog::Impl {
 public:
  // Members in this order so that the lock goes first, then the codec, then
  // the owner and the subscribers.
  InvocationList<eventHandlerLog> subscribers KORVANE_GUARDED_BY(lock);
  // Its own lock, held for a reference-count step or a swap only (never
  // while anything is let go of), so that set_owner and get_owner take no
  // writer's lock: a one-byte spin lock (see FieldGuard), whose taking is
  // one atomic step where a std::mutex's is two and two calls (the
  // EnabledWrite pair beside a build with detail::Mutex). (libstdc++ 12's
  // std::atomic<std::shared_ptr> is no alternative: its load lets go of its
  // internal lock with relaxed order, a race ThreadSanitizer reports.)
  mutable std::atomic_flag owner_guard;
  std::shared_ptr<Object> owner;  // guarded by owner_guard
  // The owner whose text the outermost write on the lock's thread is asking
  // for without a reference of its own (see ReadOwner), or null; guarded by
  // owner_guard. A set_owner that replaces it meanwhile leaves its reference
  // in `retired`, which that write takes and lets go of after its lock, as
  // it would its own reference.
  const Object* borrowed = nullptr;
  std::shared_ptr<Object> retired;  // guarded by owner_guard
  ASCIICodec codec KORVANE_GUARDED_BY(lock);
  detail::TimePrefix time_prefix KORVANE_GUARDED_BY(lock);
  // True once a write found the writer owned by a std::shared_ptr; it stays
  // so while the writer lives, so later writes take their reference to it
  // in one step (see SenderOf).
  bool shared_owned KORVANE_GUARDED_BY(lock) = false;
  // The dispatches running on the thread that holds the lock, innermost
  // first (see Raise).
  struct Walk;
  Walk* walking KORVANE_GUARDED_BY(lock) = nullptr;
  detail::WriterLock lock;

  // True when the list has subscribers and none takes a write of `flags`
  // (never 0): every entry refuses by its mask before any work (see
  // LogSubscriber::RefusesFirst) and its mask meets none of the bits. Such a
  // write needs no record: no subscriber would see one. A write with no
  // subscriber at all is composed as before (its owner's text asked for,
  // its errors traced).
  [[nodiscard]] bool NoneTakes(std::uint32_t flags) const noexcept KORVANE_REQUIRES(lock);
  // The writer's reference to itself that a write passes as `sender`.
  std::shared_ptr<Object> SenderOf(cLog& writer) KORVANE_REQUIRES(lock);

  [[nodiscard]] std::shared_ptr<Object> Owner() const noexcept {
    const detail::FieldGuard hold(owner_guard);
    return owner;
  }
  // Reads the owner and asks for its text, into `held`.
  void ReadOwner(Held& held);
  // True when the one entry that takes a write of `flags` (every other one
  // refusing it by its mask first, see NoneTakes) is a subscriber that can
  // be asked before the record is made (detail::SubscriberGate), and it
  // answers that it leaves the line out, counted as if handed the record.
  // The write then needs no line and no record. `held` has the owner read.
  template <class Message>
  [[nodiscard]] bool LeftOutUnmade(std::uint32_t flags, std::int32_t code, Message message,
                                   bool with_time, const Held& held) KORVANE_REQUIRES(lock);
  // Reads the owner, then, unless the line is left out unmade, composes
  // it, makes the record and dispatches it; errors go to the trace output.
  // What it takes is put in `held`.
  template <class Message>
  void ComposeOrTrace(cLog& writer, std::uint32_t flags, std::int32_t code, Message message,
                      bool with_time, Held& held) KORVANE_REQUIRES(lock);
  template <class Message>
  void Compose(cLog& writer, std::uint32_t flags, std::int32_t code, Message message,
               bool with_time, Held& held) KORVANE_REQUIRES(lock);
  // The dispatch, under the lock the caller holds, inside its ReleaseScope.
  void Raise(const std::shared_ptr<Object>& i1, const std::shared_ptr<eventArgsLog>& i2)
      KORVANE_REQUIRES(lock);
  // Puts `next` in place of the list and hands the old one back, to be let
  // go of after the lock.
  InvocationList<eventHandlerLog> ReplaceList(InvocationList<eventHandlerLog>&& next)
      KORVANE_REQUIRES(lock);
};

// One running dispatch: the list it walks (the writer's own until that is
// replaced, then `kept`, which holds the same entries).
struct cLog::Impl::Walk {
  const InvocationList<eventHandlerLog>* list = nullptr;
  InvocationList<eventHandlerLog> kept;
  Walk* outer = nullptr;
};

// A dispatch walks the list as it stood when it began without a reference
// of its own: the list is replaced only under the lock, here, and a list
// that a running dispatch walks is handed to that dispatch to keep.
InvocationList<eventHandlerLog> cLog::Impl::ReplaceList(InvocationList<eventHandlerLog>&& next) {
  InvocationList<eventHandlerLog> old = std::move(subscribers);
  subscribers = std::move(next);
  for (Walk* walk = walking; walk != nullptr; walk = walk->outer) {
    if (walk->list == &subscribers) {
      walk->kept = old;
      walk->list = &walk->kept;
    }
  }
  return old;
}

// The outermost write borrows the owner: it marks it as read under the
// owner's guard and takes no reference, and set_owner, which swaps under the
// same guard, hands a borrowed owner it replaces to the write instead of
// letting go of it. Ending the borrow takes that handed reference, if any,
// into `held`. So the owner lives while its ToString runs, and is let go of
// where a reference of the write's own would be, at one guard step where a
// reference costs two count steps. A write nested in that ToString (the
// owner's text writing to this writer) takes a reference of its own.
void cLog::Impl::ReadOwner(Held& held) {
  const Object* read = nullptr;
  {
    const detail::FieldGuard hold(owner_guard);
    if (borrowed != nullptr) {
      held.owner = owner;
    } else {
      read = borrowed = owner.get();
    }
  }
  if (read == nullptr) {
    if (held.owner) held.owner_text = held.owner->ToString();
    return;
  }
  struct EndBorrow {
    Impl& impl;
    Held& held;
    ~EndBorrow() {
      const detail::FieldGuard hold(impl.owner_guard);
      impl.borrowed = nullptr;
      held.owner = std::move(impl.retired);
    }
  } end{*this, held};
  held.owner_text = read->ToString();
}

// The subscriber asked stays while it answers: a list replaced meanwhile
// (by its clock) keeps every entry the new one keeps, and an entry removed
// is let go of only when the write's ReleaseScope closes.
template <class Message>
bool cLog::Impl::LeftOutUnmade(std::uint32_t flags, std::int32_t code, Message message,
                               bool with_time, const Held& held) {
  const detail::SubscriberGate* asked = nullptr;
  for (std::size_t i = 0; i < subscribers.Count(); ++i) {
    const auto& mask = subscribers[i].mask_;
    if (!mask) return false;
    if ((mask->load(std::memory_order_relaxed) & flags) == 0) continue;
    const detail::SubscriberGate& gate = detail::SubscriberGate::Of(*mask);
    if (gate.screen == nullptr || asked != nullptr) return false;
    asked = &gate;
  }
  if (asked == nullptr) return false;
  detail::PendingLine line;
  line.flags = flags;
  line.code = code;
  line.owner_text = held.owner_text ? &*held.owner_text : nullptr;
  line.with_time = with_time;
  if constexpr (std::is_same_v<Message, std::string_view>) {
    line.is_native = true;
    line.native = message;
  } else {
    line.text = message;
  }
  return asked->screen(*asked->self, line);
}

bool cLog::Impl::NoneTakes(std::uint32_t flags) const noexcept {
  if (subscribers.Empty()) return false;
  for (std::size_t i = 0; i < subscribers.Count(); ++i) {
    const auto& mask = subscribers[i].mask_;
    if (!mask || (mask->load(std::memory_order_relaxed) & flags) != 0) return false;
  }
  return true;
}

std::shared_ptr<Object> cLog::Impl::SenderOf(cLog& writer) {
  if (shared_owned) return writer.shared_from_this();
  std::shared_ptr<Object> self = writer.SelfReference();
  shared_owned = self.use_count() != 0;  // 0: a non-owning reference
  return self;
}

static_assert(std::is_nothrow_destructible_v<cFlag> &&
              std::is_nothrow_destructible_v<detail::WriterLock> &&
              std::is_nothrow_destructible_v<ASCIICodec>);

cLog::cLog(std::uint32_t uModeFlags, bool display_time, Parts) try
    : m_cFlags(std::in_place), m_display_time(display_time), m_impl(std::make_unique<Impl>()) {
  m_cFlags->flags(uModeFlags);
} catch (const std::bad_alloc&) {
  throw OutOfMemoryException(u"The log writer's lock or codec could not be made.");
}

// The parts' destructors raise nothing (checked above), so there is no
// error to swallow.
cLog::~cLog() {
  m_cFlags.reset();
  m_impl.reset();
}

std::shared_ptr<Object> cLog::get_owner() const noexcept { return m_impl->Owner(); }

void cLog::set_owner(std::shared_ptr<Object> value) noexcept {
  detail::ReleaseScope scope;
  {
    const detail::FieldGuard hold(m_impl->owner_guard);
    m_impl->owner.swap(value);
    // A write borrowing the old owner lets go of it (see ReadOwner); one
    // handed already keeps this one's object too.
    if (value && value.get() == m_impl->borrowed && !m_impl->retired) {
      m_impl->retired = std::move(value);
    }
  }
  scope.LetGo(std::move(value));
}

// A write that every subscriber refuses runs no code of anyone else's and
// lets go of nothing, so it opens no ReleaseScope: the scope is opened only
// for a write that makes its record, under the lock, and closes after it.
std::int32_t cLog::WriteAccepted(std::uint32_t flags, std::int32_t code,
                                 std::u16string_view message) {
  std::optional<detail::ReleaseScope> scope;
  Held held;  // let go of after the lock
  std::int64_t count = static_cast<std::int64_t>(message.size());
  {
    detail::WriterLockGuard lock(m_impl->lock);
    const bool with_time = m_display_time.load(std::memory_order_relaxed);
    if (with_time) count += static_cast<std::int64_t>(kPrefixLength);
    if (!m_impl->NoneTakes(flags)) {
      scope.emplace();
      m_impl->ComposeOrTrace(*this, flags, code, message, with_time, held);
    }
  }
  if (scope) LetGo(*scope, held);
  return Count(count);
}

std::int32_t cLog::WriteAccepted(std::uint32_t flags, std::int32_t code, std::string_view native) {
  std::optional<detail::ReleaseScope> scope;
  Held held;
  {
    detail::WriterLockGuard lock(m_impl->lock);
    if (!m_impl->NoneTakes(flags)) {
      scope.emplace();
      m_impl->ComposeOrTrace(*this, flags, code, native,
                             m_display_time.load(std::memory_order_relaxed), held);
    }
  }
  if (scope) LetGo(*scope, held);
  return Count(static_cast<std::int64_t>(std::min<std::size_t>(native.size(), kMaxCount)));
}

// The trace line is written outside the catch block (see HandlerErrorLine).
template <class Message>
KORVANE_CATCHES_FORCED_UNWIND void cLog::Impl::ComposeOrTrace(cLog& writer, std::uint32_t flags,
                                                              std::int32_t code, Message message,
                                                              bool with_time, Held& held) {
  String error;
  try {
    ReadOwner(held);
    if (!LeftOutUnmade(flags, code, message, with_time, held)) {
      Compose(writer, flags, code, message, with_time, held);
    }
    return;
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must run its course
  } catch (...) {
    error = detail::HandlerErrorLine();
  }
  if (!error.IsNull()) Trace::WriteLine(error);
}

// One clock read serves the prefix and the record's time stamp. The line is
// one block, written in place: the owner's text (as `held` has it), the
// separator, the prefix (ASCII, so widening each byte is its conversion)
// and the message.
template <class Message>
void cLog::Impl::Compose(cLog& writer, std::uint32_t flags, std::int32_t code, Message message,
                         bool with_time, Held& held) {
  const std::size_t prefix_length = with_time ? kPrefixLength : 0;
  char prefix[kPrefixLength];
  const DateTime::Clock::time_point now = DateTime::Clock::now();
  if (with_time) time_prefix.Format(now, prefix);
  const std::optional<String>& owner_text = held.owner_text;
  const std::size_t owner_length =
      owner_text ? (owner_text->IsNull() ? 0 : owner_text->View().size()) + kOwnerSeparatorLength
                 : 0;
  // No text is longer than String::kMaxLength units, the line neither.
  constexpr auto kMaxLine = static_cast<std::size_t>(String::kMaxLength);
  std::size_t room = owner_length + prefix_length + MaxUnits(message);
  if (room > kMaxLine) {
    // Only native text can be shorter than its bound: count it exactly.
    if constexpr (std::is_same_v<Message, std::string_view>) {
      room = owner_length + prefix_length + detail::Utf16Length(message);
    }
    if (room > kMaxLine) throw ArgumentException(u"The log line is too long.");
  }
  const auto fill = [&](char16_t* out) {
    char16_t* const start = out;
    if (owner_text) {
      if (!owner_text->IsNull()) out = std::ranges::copy(owner_text->View(), out).out;
      out = std::copy_n(kOwnerSeparator, kOwnerSeparatorLength, out);
    }
    out = std::copy_n(prefix, prefix_length, out);
    if constexpr (std::is_same_v<Message, std::string_view>) {
      const std::size_t left = room - static_cast<std::size_t>(out - start);
      if (left < message.size()) {  // the exact count above: decode into exactly that
        return static_cast<std::size_t>(out - start) + detail::DecodeUtf8(message, out, left);
      }
    }
    return static_cast<std::size_t>(out - start) + Fill(message, out);
  };
  // The record with its line in its own block.
  const auto make_record = [&](std::size_t units, const auto& write_line) {
    void* line_room = nullptr;
    auto made = std::allocate_shared<eventArgsLog>(
        WithRoom<eventArgsLog>(String::InPlaceBytes(static_cast<std::int32_t>(units)), line_room),
        eventArgsLog::Key(), now, code, flags);
    made->BuildLine(eventArgsLog::Key(), line_room, static_cast<std::int32_t>(units), write_line);
    return made;
  };
  std::shared_ptr<eventArgsLog> record = make_record(room, fill);
  if (const std::u16string_view line = record->get_message().View();
      room > kSlackCopyUnits && 2 * line.size() < room) {
    record = make_record(line.size(), [line](char16_t* out) {
      std::ranges::copy(line, out);
      return line.size();
    });
  }
  held.self = SenderOf(writer);
  Raise(held.self, record);  // the write's ReleaseScope serves the dispatch
}

std::int32_t cLog::writeString(std::uint32_t nFlags, std::int32_t code, const char* szBuffer) {
  detail::ReleaseScope scope;  // the write below is nested in it
  detail::WriterLockGuard lock(m_impl->lock);
  const String text = m_impl->codec.ascii2unicode(szBuffer);
  return write(nFlags, code, text);
}

void cLog::add__event_log(const eventHandlerLog& eh) {
  if (eh.IsNull()) return;
  InvocationList<eventHandlerLog> old;  // holds only entries the new list holds too
  detail::WriterLockGuard lock(m_impl->lock);
  // A try block, not detail::OrOutOfMemory: the lock analysis would not see
  // the lock held inside a lambda.
  try {
    old = m_impl->ReplaceList(InvocationList<eventHandlerLog>::Combine(m_impl->subscribers, eh));
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryException(u"The subscriber list could not grow.");
  }
}

void cLog::remove__event_log(const eventHandlerLog& eh) {
  if (eh.IsNull()) return;
  detail::ReleaseScope scope;
  eventHandlerLog removed;  // the entry taken out, let go of last
  {
    InvocationList<eventHandlerLog> old;
    detail::WriterLockGuard lock(m_impl->lock);
    try {
      old = m_impl->ReplaceList(
          InvocationList<eventHandlerLog>::Remove(m_impl->subscribers, eh, &removed));
    } catch (const std::bad_alloc&) {
      throw OutOfMemoryException(u"The subscriber list could not be changed.");
    }
  }
  scope.LetGo(std::move(removed));
}

void cLog::raise__event_log(const std::shared_ptr<Object>& i1,
                            const std::shared_ptr<eventArgsLog>& i2) {
  detail::ReleaseScope scope;
  detail::WriterLockGuard lock(m_impl->lock);
  m_impl->Raise(i1, i2);
}

// The dispatch walks the list as it stood when it began (see ReplaceList),
// so a change made meanwhile keeps only the lists a dispatch still walks.
// Letting go of a kept list frees no subscriber: it is let go of before the
// writer's lock is released, so no other thread's removal can leave it the
// last holder, and one removed meanwhile by this thread is kept by the
// removal's ReleaseScope, nested in the caller's.
// A weak subscriber's target is held across its call and let go of by the
// outermost ReleaseScope: its owner may let go of it meanwhile, and the
// call's own reference must not be the last one.
void cLog::Impl::Raise(const std::shared_ptr<Object>& i1, const std::shared_ptr<eventArgsLog>& i2) {
  // Registers the walk for its scope (also when a subscriber raises).
  struct Enter {
    // The frame is unlinked in the destructor, before it goes, which g++'s
    // dangling-pointer warning does not follow.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif
    explicit Enter(Impl& owner) KORVANE_NO_THREAD_SAFETY_ANALYSIS
        : impl(owner),
          walk{&owner.subscribers, {}, owner.walking} {
      impl.walking = &walk;
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    ~Enter() KORVANE_NO_THREAD_SAFETY_ANALYSIS { impl.walking = walk.outer; }
    Enter(const Enter&) = delete;
    Enter& operator=(const Enter&) = delete;
    Impl& impl;
    Walk walk;
  } enter(*this);
  const Walk& walk = enter.walk;
  for (std::size_t i = 0; i < walk.list->Count(); ++i) {
    const eventHandlerLog& subscriber = (*walk.list)[i];  // stays where it is if replaced
    std::shared_ptr<const void> pinned = subscriber.Pin();
    const HoldPinned hold{pinned};  // also when the call raises
    subscriber(i1, i2);
  }
}

}  // namespace Korvane
