#include "Korvane/LogRecord.h"

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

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

// When a copy of the line outlives the record, the record's block must stay
// until it goes: a weak reference to the record (its own block) is kept in
// the line's slot and let go of by the last copy. The record is always made
// by the writer through std::allocate_shared, so its weak self-reference
// keeps the weak count above one while it is destroyed, and the reference
// taken here keeps the block.
void eventArgsLog::LetGoOfLine() noexcept {
  void* const room = std::exchange(_line_room, nullptr);
  if (_message.ReleaseIfSole()) return;
  static_assert(sizeof(std::weak_ptr<Object>) <= String::kInPlaceSlotBytes &&
                alignof(std::weak_ptr<Object>) <= alignof(std::max_align_t));
  new (String::InPlaceSlot(room)) std::weak_ptr<Object>(weak_from_this());
  _message = String();  // the last copy's release calls LastLineCopyGone
}

void eventArgsLog::LastLineCopyGone(void* slot) noexcept {
  auto* const keeper = static_cast<std::weak_ptr<Object>*>(slot);
  const std::weak_ptr<Object> gone = std::move(*keeper);  // may free the slot's block
  std::destroy_at(keeper);
}

eventArgsLog::~eventArgsLog() {
  if (_line_room != nullptr) LetGoOfLine();
}

DateTime eventArgsLog::get_timestamp() const noexcept { return DateTime(_timestamp); }

void eventArgsLog::set_timestamp(const DateTime& nv) noexcept {
  _timestamp = DateTime::Clock::time_point(nv.Time());
}

void eventArgsLog::set_message(const String& msg) {
  String next = Present(msg);
  if (_line_room != nullptr) LetGoOfLine();
  _message = std::move(next);
}

}  // namespace Korvane
