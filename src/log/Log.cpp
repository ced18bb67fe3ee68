#include "Korvane/Log.h"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>

#include "Korvane/runtime/Exception.h"
#include "log/HandlerError.h"

namespace Korvane {
namespace {

// The native line: the time prefix, the message and its terminating zero
// stay on the stack when they fit here.
constexpr std::size_t kNativeLineSize = 1024;
constexpr std::int32_t kPrefixLength = static_cast<std::int32_t>(detail::TimePrefix::kLength);
constexpr char16_t kOwnerSeparator[] = u" - ";
constexpr std::int32_t kOwnerSeparatorLength = 3;
constexpr std::int64_t kMaxCount = std::numeric_limits<std::int32_t>::max();

// A lock that cannot be taken (std::system_error) is reported as the lack of
// memory it stands for.
std::unique_lock<std::recursive_mutex> Take(std::recursive_mutex& lock) {
  try {
    return std::unique_lock<std::recursive_mutex>(lock);
  } catch (const std::system_error&) {
    throw OutOfMemoryException(u"The log writer's lock could not be taken.");
  }
}

std::int32_t Count(std::int64_t n) noexcept {
  return static_cast<std::int32_t>(std::min(n, kMaxCount));
}

}  // namespace

cLog::cLog(std::uint32_t uModeFlags, bool display_time, Parts) try
    : m_display_time(display_time),
      m_cFlags(std::in_place),
      _codec(std::make_unique<ASCIICodec>()),
      m_cr_sec(std::make_unique<std::recursive_mutex>()) {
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
  if (with_time) m_time_prefix.Format(DateTime::Clock::now(), prefix);
  try {
    const std::optional<String> owner = OwnerText();
    const std::int64_t owner_length =
        owner ? (owner->IsNull() ? 0 : owner->Length()) + kOwnerSeparatorLength : 0;
    const std::int64_t total = owner_length + prefix_length + length;
    if (total > kMaxCount) throw OverflowException(u"The log line is too long.");
    // One block for the whole line. The prefix is ASCII, so widening each
    // byte is its conversion.
    const String line = String::Build(static_cast<std::int32_t>(total), [&](char16_t* out) {
      if (owner) {
        if (!owner->IsNull()) out = std::ranges::copy(owner->View(), out).out;
        out = std::copy_n(kOwnerSeparator, kOwnerSeparatorLength, out);
      }
      out = std::copy_n(prefix, prefix_length, out);
      std::ranges::copy(message, out);
    });
    Dispatch(code, line);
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
    if (with_time) m_time_prefix.Format(DateTime::Clock::now(), line);
    std::memcpy(line + prefix_length, szFmt, length + 1);
    const std::optional<String> owner = OwnerText();
    const String converted = _codec->ascii2unicode(line);
    Dispatch(code, owner ? String::Concat(*owner, kOwnerSeparator, converted) : converted);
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

void cLog::Dispatch(std::int32_t code, const String& text) {
  auto record = std::make_shared<eventArgsLog>(code, text);
  raise__event_log(SelfReference(), record);
}

void cLog::add__event_log(const eventHandlerLog& eh) {
  if (eh.IsNull()) return;
  auto lock = Take(m_cr_event_log);
  try {
    _event_log = InvocationList<eventHandlerLog>::Combine(_event_log, eh);
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryException(u"The subscriber list could not grow.");
  }
}

void cLog::remove__event_log(const eventHandlerLog& eh) {
  if (eh.IsNull()) return;
  auto lock = Take(m_cr_event_log);
  try {
    _event_log = InvocationList<eventHandlerLog>::Remove(_event_log, eh);
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryException(u"The subscriber list could not be changed.");
  }
}

void cLog::raise__event_log(const std::shared_ptr<Object>& i1,
                            const std::shared_ptr<eventArgsLog>& i2) {
  auto lock = Take(m_cr_event_log);
  const InvocationList<eventHandlerLog> list = _event_log;  // the list as it stands now
  list.Invoke(i1, i2);
}

}  // namespace Korvane
