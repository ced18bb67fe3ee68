#include "Korvane/LogRecord.h"

#include "Korvane/runtime/Exception.h"

cFlag::~cFlag() = default;

namespace Korvane {
namespace {

const String& Present(const String& msg) {
  if (msg.IsNull()) throw ArgumentNullException(u"msg");
  return msg;
}

}  // namespace

// The clock is read in the first member's initialiser, before any other
// field is set; the message is checked after it.
eventArgsLog::eventArgsLog() : _timestamp(DateTime::Clock::now()), _message(u"") {}

eventArgsLog::eventArgsLog(const String& msg)
    : _timestamp(DateTime::Clock::now()), _message(Present(msg)) {}

eventArgsLog::eventArgsLog(std::int32_t code, const String& msg)
    : _timestamp(DateTime::Clock::now()), _message(Present(msg)), _code(code) {}

eventArgsLog::~eventArgsLog() = default;

DateTime eventArgsLog::get_timestamp() const noexcept { return DateTime(_timestamp); }

void eventArgsLog::set_timestamp(const DateTime& nv) noexcept {
  _timestamp = DateTime::Clock::time_point(nv.Time());
}

void eventArgsLog::set_message(const String& msg) { _message = Present(msg); }

}  // namespace Korvane
