#include "Korvane/Log.h"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "Korvane/runtime/Exception.h"
#include "log/HandlerError.h"

namespace Korvane {

// Four code units at a time: a word has a zero unit exactly when this
// expression is nonzero (the borrow can only mark units above a zero one).
std::size_t detail::Utf16Length(const char16_t* text, std::size_t size) noexcept {
  constexpr std::uint64_t kOnes = 0x0001000100010001u, kHighs = 0x8000800080008000u;
  std::size_t n = 0;
  for (; n + 4 <= size; n += 4) {
    std::uint64_t word = 0;
    std::memcpy(&word, text + n, sizeof word);
    if (((word - kOnes) & ~word & kHighs) != 0) break;
  }
  while (n < size && text[n] != u'\0') ++n;
  return n;
}

namespace {

// The native line: the time prefix, the message and its terminating zero
// stay on the stack when they fit here.
constexpr std::size_t kNativeLineSize = 1024;
constexpr std::int32_t kPrefixLength = static_cast<std::int32_t>(detail::TimePrefix::kLength);
constexpr char16_t kOwnerSeparator[] = u" - ";
constexpr std::int32_t kOwnerSeparatorLength = 3;
constexpr std::int64_t kMaxCount = std::numeric_limits<std::int32_t>::max();

// Taking either lock never fails.
std::unique_lock<detail::RecursiveLock> Take(detail::RecursiveLock& lock) noexcept {
  return std::unique_lock<detail::RecursiveLock>(lock);
}

std::int32_t Count(std::int64_t n) noexcept {
  return static_cast<std::int32_t>(std::min(n, kMaxCount));
}

}  // namespace

cLog::cLog(std::uint32_t uModeFlags, bool display_time, Parts) try
    : m_display_time(display_time),
      m_cFlags(std::in_place),
      _codec(std::make_unique<ASCIICodec>()),
      m_cr_sec(std::make_unique<detail::RecursiveLock>()) {
  m_cFlags->flags(uModeFlags);
} catch (const std::bad_alloc&) {
  throw OutOfMemoryException(u"The log writer's lock or codec could not be made.");
}

// The parts' destructors do not raise; the guards keep the promise to
// swallow errors should one ever do so.
cLog::~cLog() {
  try {
    m_cFlags.reset();
  } catch (...) {
  }
  try {
    m_cr_sec.reset();
  } catch (...) {
  }
  try {
    _codec.reset();
  } catch (...) {
  }
}

std::int32_t cLog::WriteAccepted(std::int32_t code, std::u16string_view message) {
  const std::int64_t length = static_cast<std::int64_t>(message.size());
  auto lock = Take(*m_cr_sec);
  const bool with_time = m_display_time.load(std::memory_order_relaxed);
  const std::int32_t prefix_length = with_time ? kPrefixLength : 0;
  char prefix[detail::TimePrefix::kLength];
  // One clock read serves the prefix and the record's time stamp.
  const DateTime::Clock::time_point now = DateTime::Clock::now();
  if (with_time) m_time_prefix.Format(now, prefix);
  try {
    const std::optional<String> owner = OwnerText();
    const std::int64_t owner_length =
        owner ? (owner->IsNull() ? 0 : owner->Length()) + kOwnerSeparatorLength : 0;
    const std::int64_t total = owner_length + prefix_length + length;
    if (total > kMaxCount) throw ArgumentException(u"The log line is too long.");
    // One block for the whole line. The prefix is ASCII, so widening each
    // byte is its conversion.
    String line = String::Build(static_cast<std::int32_t>(total), [&](char16_t* out) {
      if (owner) {
        if (!owner->IsNull()) out = std::ranges::copy(owner->View(), out).out;
        out = std::copy_n(kOwnerSeparator, kOwnerSeparatorLength, out);
      }
      out = std::copy_n(prefix, prefix_length, out);
      std::ranges::copy(message, out);
    });
    Dispatch(now, code, std::move(line));
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must run its course
  } catch (...) {
    detail::TraceHandlerError();
  }
  return Count(length + prefix_length);
}

std::int32_t cLog::WriteAccepted(std::int32_t code, const char* szFmt) {
  const std::size_t length = std::strlen(szFmt);
  auto lock = Take(*m_cr_sec);
  const bool with_time = m_display_time.load(std::memory_order_relaxed);
  const std::size_t prefix_length = with_time ? detail::TimePrefix::kLength : 0;
  try {
    char stack_line[kNativeLineSize];
    std::unique_ptr<char[]> heap_line;
    char* line = stack_line;
    const std::size_t needed = prefix_length + length + 1;
    if (needed > kNativeLineSize) {  // too long for the stack: the whole line on the heap
      heap_line = std::make_unique_for_overwrite<char[]>(needed);
      line = heap_line.get();
    }
    const DateTime::Clock::time_point now = DateTime::Clock::now();
    if (with_time) m_time_prefix.Format(now, line);
    std::memcpy(line + prefix_length, szFmt, length + 1);
    const std::optional<String> owner = OwnerText();
    String converted = _codec->ascii2unicode(line);
    Dispatch(now, code,
             owner ? String::Concat(*owner, kOwnerSeparator, converted) : std::move(converted));
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    detail::TraceHandlerError();
  }
  return Count(static_cast<std::int64_t>(std::min<std::size_t>(length, kMaxCount)));
}

std::int32_t cLog::writeString(std::uint32_t nFlags, std::int32_t code, const char* szBuffer) {
  auto lock = Take(*m_cr_sec);
  const String text = _codec->ascii2unicode(szBuffer);
  return write(nFlags, code, text);
}

std::optional<String> cLog::OwnerText() const {
  const std::shared_ptr<Object> owner = _owner.Load();
  if (!owner) return std::nullopt;
  return owner->ToString();
}

void cLog::Dispatch(DateTime::Clock::time_point when, std::int32_t code, String&& text) {
  auto record = std::make_shared<eventArgsLog>(eventArgsLog::Key(), when, code, std::move(text));
  raise__event_log(Sender(), record);
}

// Once a std::shared_ptr has owned the writer, shared_from_this() takes one
// reference-count step where SelfReference() takes three. It raises only
// when the owners have all gone without destroying the writer (a shared_ptr
// with a deleter that does not delete), which is rare enough to pay for.
std::shared_ptr<Object> cLog::Sender() {
  if (m_owned) {
    try {
      return shared_from_this();
    } catch (const std::bad_weak_ptr&) {
      return std::shared_ptr<Object>(std::shared_ptr<Object>(), this);
    }
  }
  std::shared_ptr<Object> self = SelfReference();
  m_owned = self.use_count() != 0;
  return self;
}

void cLog::add__event_log(const eventHandlerLog& eh) {
  if (eh.IsNull()) return;
  auto lock = Take(m_cr_event_log);
  try {
    ReplaceList(InvocationList<eventHandlerLog>::Combine(_event_log, eh));
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryException(u"The subscriber list could not grow.");
  }
}

void cLog::remove__event_log(const eventHandlerLog& eh) {
  if (eh.IsNull()) return;
  auto lock = Take(m_cr_event_log);
  try {
    ReplaceList(InvocationList<eventHandlerLog>::Remove(_event_log, eh));
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryException(u"The subscriber list could not be changed.");
  }
}

// Keeping the old list may fail for memory; the list is then unchanged.
void cLog::ReplaceList(InvocationList<eventHandlerLog>&& next) {
  if (m_dispatch_depth > 0) m_replaced_lists.push_back(_event_log);
  _event_log = std::move(next);
}

void cLog::raise__event_log(const std::shared_ptr<Object>& i1,
                            const std::shared_ptr<eventArgsLog>& i2) {
  auto lock = Take(m_cr_event_log);
  // The list as it stands now, walked in place: its entries outlive any
  // replacement of _event_log (see m_replaced_lists).
  const std::size_t count = _event_log.Count();
  if (count == 0) return;
  const eventHandlerLog* const entries = &_event_log[0];
  struct Depth {
    cLog& log;
    explicit Depth(cLog& l) noexcept : log(l) { ++log.m_dispatch_depth; }
    // The old lists are released from a local: releasing one may destroy a
    // subscriber whose destructor writes to this writer again, and that
    // nested dispatch must find m_replaced_lists empty, not half cleared.
    ~Depth() {
      if (--log.m_dispatch_depth == 0 && !log.m_replaced_lists.empty()) {
        std::vector<InvocationList<eventHandlerLog>> released;
        released.swap(log.m_replaced_lists);
      }
    }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
  } depth(*this);
  for (std::size_t i = 0; i < count; ++i) entries[i](i1, i2);
}

}  // namespace Korvane
