// Test helpers for the log writer: a subscriber that records what it
// receives and can be told what to do on each call, and owners with a fixed
// or failing text form.
#ifndef KORVANE_TESTS_LOG_RECORDINGSUBSCRIBER_H_
#define KORVANE_TESTS_LOG_RECORDINGSUBSCRIBER_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Korvane/Log.h"
#include "Korvane/runtime/Exception.h"

namespace Korvane::testing {

// Keeps every call: the sender (by address, so the writer and its
// subscriber do not keep each other alive) and the record. Its state is not guarded on purpose:
// a writer calls its subscribers one at a time, and ThreadSanitizer should
// see it if that ever stops being true. An action, when set, runs after the
// call is recorded; capture writers in it by raw pointer, not shared_ptr,
// or the writer and its subscriber keep each other alive.
class RecordingSubscriber : public Object {
 public:
  using Action = std::function<void(const std::shared_ptr<Object>& sender,
                                    const std::shared_ptr<eventArgsLog>& e)>;

  struct Call {
    const Object* sender;
    long sender_owners;  // sender.use_count() during the call
    std::shared_ptr<eventArgsLog> record;
  };

  static std::shared_ptr<RecordingSubscriber> Make(Action action = {}) {
    auto subscriber = std::make_shared<RecordingSubscriber>();
    subscriber->action = std::move(action);
    return subscriber;
  }

  // A callback bound to this subscriber's OnLog; equal to every other one.
  eventHandlerLog Handler() {
    return eventHandlerLog(std::static_pointer_cast<RecordingSubscriber>(shared_from_this()),
                           &RecordingSubscriber::OnLog);
  }

  void OnLog(const std::shared_ptr<Object>& sender, const std::shared_ptr<eventArgsLog>& e) {
    calls.push_back({sender.get(), sender.use_count(), e});
    if (action) action(sender, e);
  }

  // The records' texts in UTF-8, in the order received.
  [[nodiscard]] std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Call& c : calls) texts.push_back(c.record->get_message().ToUtf8());
    return texts;
  }

  std::vector<Call> calls;
  Action action;
};

// An owner whose text form is fixed (absent included).
class NamedOwner : public Object {
 public:
  explicit NamedOwner(String name) : name_(std::move(name)) {}
  [[nodiscard]] String ToString() const override { return name_; }

 private:
  String name_;
};

// An owner whose text form raises.
class ThrowingOwner : public Object {
 public:
  [[nodiscard]] String ToString() const override { throw FormatException(u"owner has no name"); }
};

}  // namespace Korvane::testing

#endif  // KORVANE_TESTS_LOG_RECORDINGSUBSCRIBER_H_
