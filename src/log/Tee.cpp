/*
 * Hands each log event and flush to the subscribers in list order, running every call through
 * GuardedCall with the shared failures_.
 */
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Korvane/SubscriberWrappers.h"
#include "Korvane/runtime/Exception.h"
#include "log/GuardedCall.h"

namespace Korvane {

namespace {

// Throws on a null entry before outs_ is built, so the loops below dereference without checking;
// an empty list passes.
std::vector<std::shared_ptr<LogSubscriber>> Present(
    std::vector<std::shared_ptr<LogSubscriber>> outs) {
  for (const auto& out : outs) {
    if (!out) throw ArgumentNullException(u"outs");
  }
  return outs;
}

}  // namespace

Tee::Tee(std::vector<std::shared_ptr<LogSubscriber>> outs) : outs_(Present(std::move(outs))) {}

void Tee::OnLog(const std::shared_ptr<Object>& sender, const std::shared_ptr<eventArgsLog>& e) {
  // Null is tested first because Takes needs the dereferenced event.
  if (!e || !Takes(*e)) return;
  for (const auto& out : outs_) {
    detail::GuardedCall([&] { out->OnLog(sender, e); }, "Tee: a subscriber failed", failures_);
  }
}

void Tee::Flush() {
  // Takes is not asked here: flushing does not depend on which events were let through.
  for (const auto& out : outs_) {
    detail::GuardedCall([&] { out->Flush(); }, "Tee: a subscriber failed to flush", failures_);
  }
}

}  // namespace Korvane
