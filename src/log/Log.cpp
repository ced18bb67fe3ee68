#include "Korvane/Log.h"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <type_traits>

#include "Korvane/runtime/Exception.h"
#include "Korvane/runtime/Trace.h"
#include "log/HandlerError.h"
#include "log/ReleaseScope.h"
#include "runtime/ForcedUnwind.h"
#include "runtime/Utf8.h"

namespace Korvane {
namespace detail {
namespace {

// Holds a RecursiveLock for its scope.
class KORVANE_SCOPED_CAPABILITY RecursiveLockGuard {
 public:
  explicit RecursiveLockGuard(RecursiveLock& lock) noexcept KORVANE_ACQUIRE(lock) : lock_(lock) {
    lock_.lock();
  }
  ~RecursiveLockGuard() KORVANE_RELEASE() { lock_.unlock(); }
  RecursiveLockGuard(const RecursiveLockGuard&) = delete;
  RecursiveLockGuard& operator=(const RecursiveLockGuard&) = delete;

 private:
  RecursiveLock& lock_;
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

// The code units a message takes in the line, and writing them there: text
// is copied as it is (one memmove), native text decoded from UTF-8.
std::size_t Units(std::u16string_view text) noexcept { return text.size(); }
std::size_t Units(std::string_view native) noexcept { return detail::Utf16Length(native); }
void Fill(std::u16string_view text, char16_t* out, std::size_t) noexcept {
  std::copy(text.begin(), text.end(), out);
}
void Fill(std::string_view native, char16_t* out, std::size_t units) noexcept {
  detail::DecodeUtf8(native, out, units);
}

// Lets go of what a write held (cLog::Held), after its lock. The writer's
// own reference goes last: when a subscriber let go of the user's last one,
// the writer is destroyed here, after its locks.
template <class Held>
void LetGoHeld(detail::ReleaseScope& scope, Held& held) noexcept {
  scope.LetGo(std::move(held.owner));
  scope.LetGo(std::move(held.self));
}

}  // namespace

static_assert(std::is_nothrow_destructible_v<cFlag> &&
              std::is_nothrow_destructible_v<detail::RecursiveLock> &&
              std::is_nothrow_destructible_v<ASCIICodec>);

cLog::cLog(std::uint32_t uModeFlags, bool display_time, Parts) try
    : m_display_time(display_time),
      m_cFlags(std::in_place),
      _codec(std::make_unique<ASCIICodec>()),
      m_cr_sec(std::make_unique<detail::RecursiveLock>()) {
  m_cFlags->flags(uModeFlags);
} catch (const std::bad_alloc&) {
  throw OutOfMemoryException(u"The log writer's lock or codec could not be made.");
}

// The parts' destructors raise nothing (checked above), so there is no
// error to swallow.
cLog::~cLog() {
  m_cFlags.reset();
  m_cr_sec.reset();
  _codec.reset();
}

std::shared_ptr<Object> cLog::get_owner() const noexcept {
  detail::MutexLock lock(m_owner_mutex);
  return _owner;
}

void cLog::set_owner(std::shared_ptr<Object> value) noexcept {
  detail::ReleaseScope scope;
  {
    detail::MutexLock lock(m_owner_mutex);
    _owner.swap(value);
  }
  scope.LetGo(std::move(value));
}

std::int32_t cLog::WriteAccepted(std::int32_t code, std::u16string_view message) {
  detail::ReleaseScope scope;
  Held held;  // let go of after the lock
  std::int64_t count = static_cast<std::int64_t>(message.size());
  {
    detail::RecursiveLockGuard lock(*m_cr_sec);
    const bool with_time = m_display_time.load(std::memory_order_relaxed);
    if (with_time) count += static_cast<std::int64_t>(kPrefixLength);
    ComposeOrTrace(code, message, with_time, held);
  }
  LetGoHeld(scope, held);
  return Count(count);
}

std::int32_t cLog::WriteAccepted(std::int32_t code, const char* szFmt) {
  const std::string_view native(szFmt);
  detail::ReleaseScope scope;
  Held held;
  {
    detail::RecursiveLockGuard lock(*m_cr_sec);
    ComposeOrTrace(code, native, m_display_time.load(std::memory_order_relaxed), held);
  }
  LetGoHeld(scope, held);
  return Count(static_cast<std::int64_t>(std::min<std::size_t>(native.size(), kMaxCount)));
}

// The trace line is written outside the catch block (see HandlerErrorLine).
template <class Message>
KORVANE_CATCHES_FORCED_UNWIND void cLog::ComposeOrTrace(std::int32_t code, Message message,
                                                        bool with_time, Held& held) {
  String error;
  try {
    Compose(code, message, with_time, held);
    return;
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must run its course
  } catch (...) {
    error = detail::HandlerErrorLine();
  }
  if (!error.IsNull()) Trace::WriteLine(error);
}

// One clock read serves the prefix and the record's time stamp. The line is
// one block, written in place: the owner's text, the separator, the prefix
// (ASCII, so widening each byte is its conversion) and the message.
template <class Message>
void cLog::Compose(std::int32_t code, Message message, bool with_time, Held& held) {
  const std::size_t prefix_length = with_time ? kPrefixLength : 0;
  char prefix[kPrefixLength];
  const DateTime::Clock::time_point now = DateTime::Clock::now();
  if (with_time) m_time_prefix.Format(now, prefix);
  held.owner = get_owner();
  std::optional<String> owner_text;
  if (held.owner) owner_text = held.owner->ToString();
  const std::size_t owner_length =
      owner_text ? (owner_text->IsNull() ? 0 : owner_text->View().size()) + kOwnerSeparatorLength
                 : 0;
  const std::size_t units = Units(message);
  const std::size_t total = owner_length + prefix_length + units;
  if (total > static_cast<std::size_t>(kMaxCount)) {
    throw ArgumentException(u"The log line is too long.");
  }
  String line = String::Build(static_cast<std::int32_t>(total), [&](char16_t* out) {
    if (owner_text) {
      if (!owner_text->IsNull()) out = std::ranges::copy(owner_text->View(), out).out;
      out = std::copy_n(kOwnerSeparator, kOwnerSeparatorLength, out);
    }
    out = std::copy_n(prefix, prefix_length, out);
    Fill(message, out, units);
  });
  Dispatch(now, code, std::move(line), held);
}

std::int32_t cLog::writeString(std::uint32_t nFlags, std::int32_t code, const char* szBuffer) {
  detail::ReleaseScope scope;  // the write below is nested in it
  detail::RecursiveLockGuard lock(*m_cr_sec);
  const String text = _codec->ascii2unicode(szBuffer);
  return write(nFlags, code, text);
}

void cLog::Dispatch(DateTime::Clock::time_point when, std::int32_t code, String&& text,
                    Held& held) {
  auto record = std::make_shared<eventArgsLog>(eventArgsLog::Key(), when, code, std::move(text));
  held.self = SelfReference();
  Raise(held.self, record);  // the write's ReleaseScope serves the dispatch
}

void cLog::add__event_log(const eventHandlerLog& eh) {
  if (eh.IsNull()) return;
  InvocationList<eventHandlerLog> old;  // holds only entries the new list holds too
  detail::RecursiveLockGuard lock(m_cr_event_log);
  try {
    old = ReplaceList(InvocationList<eventHandlerLog>::Combine(_event_log, eh));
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
    detail::RecursiveLockGuard lock(m_cr_event_log);
    try {
      old = ReplaceList(InvocationList<eventHandlerLog>::Remove(_event_log, eh, &removed));
    } catch (const std::bad_alloc&) {
      throw OutOfMemoryException(u"The subscriber list could not be changed.");
    }
  }
  scope.LetGo(std::move(removed));
}

InvocationList<eventHandlerLog> cLog::ReplaceList(InvocationList<eventHandlerLog>&& next) {
  InvocationList<eventHandlerLog> old = std::move(_event_log);
  _event_log = std::move(next);
  return old;
}

void cLog::raise__event_log(const std::shared_ptr<Object>& i1,
                            const std::shared_ptr<eventArgsLog>& i2) {
  detail::ReleaseScope scope;
  Raise(i1, i2);
}

// The dispatch walks its own reference to the list as it stood when it
// began, so a change made meanwhile keeps only the lists a dispatch still
// walks. Letting go of that reference frees no subscriber: it is let go of
// before the list lock is released, so no other thread's removal can leave
// it the last holder, and one removed meanwhile by this thread is kept by
// the removal's ReleaseScope, nested in the caller's.
// A weak subscriber's target is held across its call and let go of by the
// outermost ReleaseScope: its owner may let go of it meanwhile, and the
// call's own reference must not be the last one.
void cLog::Raise(const std::shared_ptr<Object>& i1, const std::shared_ptr<eventArgsLog>& i2) {
  detail::RecursiveLockGuard lock(m_cr_event_log);
  const InvocationList<eventHandlerLog> walked = _event_log;  // let go of before the lock
  for (std::size_t i = 0; i < walked.Count(); ++i) {
    const eventHandlerLog& subscriber = walked[i];
    std::shared_ptr<const void> pinned = subscriber.Pin();
    const HoldPinned hold{pinned};  // also when the call raises
    subscriber(i1, i2);
  }
}

}  // namespace Korvane
