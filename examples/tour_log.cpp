// The log writer: a category mask, an owner, and a console subscriber.
#include <cstdint>
#include <memory>
#include <ostream>

#include <Korvane/Log.h>

namespace korvane_demo {
namespace {

// Categories are the host's to define; the writer gives them no meaning.
constexpr std::uint32_t kInfo = 0x1;
constexpr std::uint32_t kDebug = 0x2;

class ConsoleSubscriber : public Korvane::Object {
 public:
  explicit ConsoleSubscriber(std::ostream& out) : out_(out) {}
  void OnLog(const std::shared_ptr<Korvane::Object>& /*sender*/,
             const std::shared_ptr<Korvane::eventArgsLog>& e) {
    out_ << "log: [code " << e->get_code() << "] " << e->get_message() << '\n';
  }

 private:
  // Held by reference, so the stream must outlive this subscriber.
  std::ostream& out_;
};

class Service : public Korvane::Object {
 public:
  [[nodiscard]] Korvane::String ToString() const override { return u"billing"; }
};

}  // namespace

void TourLog(std::ostream& out) {
  auto log = std::make_shared<Korvane::cLog>(kInfo);  // accepts kInfo only
  auto console = std::make_shared<ConsoleSubscriber>(out);
  log->add__event_log(Korvane::eventHandlerLog(console, &ConsoleSubscriber::OnLog));
  log->set_owner(std::make_shared<Service>());

  // The text has 15 characters, so this returns 15 + 24 = 39; the owner prefix "billing - " is
  // delivered but not counted.
  const std::int32_t n = log->write(kInfo, 7, u"invoice 42 sent");
  out << "log: write returned " << n << " (message + 24-character time)\n";
  out << "log: debug write returned " << log->write(kDebug, "not shown") << " (filtered)\n";

  // Adds to the mask (0x1 | 0x2 = 0x3), so kInfo still passes in the last write.
  log->set_flag(kDebug);
  log->set_display_time(false);
  // Split before the "e" because a hex escape takes in every hex digit after it: "\x9Fe" would be
  // one value too large for a char.
  log->write(kDebug,
             "native text, 100% UTF-8: gr\xC3\xB6\xC3\x9F"
             "e");
  // A newly built handler for the same object and method matches the one added.
  log->remove__event_log(Korvane::eventHandlerLog(console, &ConsoleSubscriber::OnLog));
  // Returns 17, the text's length, although no subscriber is left.
  out << "log: after unsubscribing, write returned " << log->write(kInfo, u"nobody hears this")
      << '\n';
}

}  // namespace korvane_demo
