// The sweep through the log writer: constructors, every write form with an
// owner and subscribers, subscriber changes, and nested writes and list
// changes during a dispatch. After each run the writer's lock must be free:
// a write from another thread goes through.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HangGuard.h"
#include "Korvane/Log.h"
#include "Korvane/runtime/Trace.h"
#include "Sweep.h"

namespace Korvane {
namespace {

using testing::Sweep;
using testing::SweepCase;
using namespace std::chrono_literals;

// Keeps the texts it receives without allocating (room is made first), so
// the refusals hit the writer, not the test.
class Keeper : public Object {
 public:
  explicit Keeper(char name) : name_(name) { texts.reserve(256); }
  void OnLog(const std::shared_ptr<Object>&, const std::shared_ptr<eventArgsLog>& e) {
    if (texts.size() < texts.capacity()) texts.push_back(e->get_message());
    if (on_log) on_log(*e);
  }
  eventHandlerLog Handler() {
    return eventHandlerLog(std::static_pointer_cast<Keeper>(shared_from_this()), &Keeper::OnLog);
  }
  char name_;
  std::vector<String> texts;
  std::function<void(const eventArgsLog&)> on_log;
};

class Owner : public Object {
 public:
  [[nodiscard]] String ToString() const override { return u"billing"; }
};

struct Writer {
  std::shared_ptr<cLog> log = std::make_shared<cLog>(0x1u, false);
  std::shared_ptr<Keeper> a = std::make_shared<Keeper>('a');
  std::shared_ptr<Keeper> b = std::make_shared<Keeper>('b');
  std::shared_ptr<Keeper> nester = std::make_shared<Keeper>('n');
  // Made beforehand: making a callback allocates, and that is the test's
  // allocation, not the writer's.
  eventHandlerLog ha = a->Handler();
  eventHandlerLog hb = b->Handler();
  eventHandlerLog hn = nester->Handler();
};

// Trace lines are counted, not kept: a listener that allocates would be
// refused too.
int g_trace_lines = 0;

class WriterSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = Trace::SetListener([](const String&) { ++g_trace_lines; });
  }
  void TearDown() override { Trace::SetListener(previous_); }

  static std::unique_ptr<Writer> Make() {
    auto w = std::make_unique<Writer>();
    w->log->set_owner(std::make_shared<Owner>());
    w->log->add__event_log(w->ha);
    w->log->add__event_log(w->hb);
    return w;
  }

  // What the subscribers received, then who receives a probe (whose records
  // are dropped again, so reading the state changes nothing).
  static std::string State(Writer& w) {
    std::string out;
    for (const auto* k : {w.a.get(), w.b.get(), w.nester.get()}) {
      out += k->name_;
      out += ':';
      for (const String& t : k->texts) out += t.ToUtf8() + "|";
      out += '\n';
    }
    const std::size_t kept[] = {w.a->texts.size(), w.b->texts.size(), w.nester->texts.size()};
    w.log->write(0x1u, 99, u"probe");
    out += "probe reaches:";
    std::size_t i = 0;
    for (auto* k : {w.a.get(), w.b.get(), w.nester.get()}) {
      if (k->texts.size() > kept[i]) out += k->name_;
      k->texts.resize(kept[i++]);
    }
    return out;
  }

  // The writer's lock is free: a write from another thread goes through.
  static void WriteFromAnotherThread(Writer& w) {
    const std::size_t kept[] = {w.a->texts.size(), w.b->texts.size(), w.nester->texts.size()};
    EXPECT_EQ(testing::RunOrAbort(
                  30s, "a write from another thread is blocked: the writer's lock was kept",
                  [&w] { return w.log->write(0x1u, 98, u"other"); }),
              5);
    std::size_t i = 0;
    for (auto* k : {w.a.get(), w.b.get(), w.nester.get()}) k->texts.resize(kept[i++]);
  }

  static void Run(const char* what, std::function<void(Writer&)> op) {
    SCOPED_TRACE(what);
    Sweep(SweepCase<Writer>{Make, std::move(op), State, WriteFromAnotherThread});
  }

 private:
  Trace::Listener previous_;
};

TEST_F(WriterSweep, Constructors) {
  struct Holder {
    std::optional<cLog> log;
  };
  const std::pair<const char*, std::function<void(Holder&)>> cases[] = {
      {"cLog()", [](Holder& h) { h.log.emplace(); }},
      {"cLog(mask)", [](Holder& h) { h.log.emplace(0x3u); }},
      {"cLog(bool)", [](Holder& h) { h.log.emplace(false); }},
      {"cLog(mask, bool)", [](Holder& h) { h.log.emplace(0x3u, false); }},
  };
  for (const auto& [name, op] : cases) {
    SCOPED_TRACE(name);
    Sweep(SweepCase<Holder>{[] { return std::make_unique<Holder>(); }, op,
                            [](Holder& h) { return std::string(h.log ? "made" : "none"); }});
  }
}

TEST_F(WriterSweep, EveryWriteForm) {
  static const std::string long_native(1500, 'L');
  Run("text", [](Writer& w) { w.log->write(0x1u, 7, String(u"invoice \u00E9 sent")); });
  Run("literal", [](Writer& w) { w.log->write(0x1u, u"a literal"); });
  Run("native", [](Writer& w) { w.log->write(0x1u, 7, "native caf\xC3\xA9"); });
  Run("native over 1024 bytes", [](Writer& w) { w.log->write(0x1u, long_native.c_str()); });
  Run("writeString", [](Writer& w) { w.log->writeString(0x1u, 7, "converted caf\xC3\xA9"); });
  Run("writeString, category off", [](Writer& w) { w.log->writeString(0x2u, "off"); });
}

TEST_F(WriterSweep, SubscriberChanges) {
  Run("add", [](Writer& w) { w.log->add__event_log(w.hn); });
  Run("add again", [](Writer& w) { w.log->add__event_log(w.ha); });
  Run("remove", [](Writer& w) { w.log->remove__event_log(w.ha); });
  Run("remove absent", [](Writer& w) { w.log->remove__event_log(w.hn); });
}

TEST_F(WriterSweep, NestedWritesAndListChangesDuringADispatch) {
  auto nest = [](Writer& w) {
    Writer* self = &w;
    w.nester->on_log = [self](const eventArgsLog& e) {
      if (e.get_code() != 7) return;
      self->log->write(0x1u, 8, u"nested");
      self->log->add__event_log(self->hb);
      self->log->remove__event_log(self->ha);
    };
  };
  // The subscriber is set up with memory plentiful. A dispatch stops at the
  // subscriber whose change failed, and the subscribers after it miss that
  // record, so no state is predicted: the point is that each run ends, raises
  // nothing else, leaks nothing and leaves the writer usable.
  SweepCase<Writer> c{[nest] {
                        auto w = Make();
                        w->log->add__event_log(w->hn);
                        nest(*w);
                        return w;
                      },
                      [](Writer& w) { w.log->write(0x1u, 7, u"outer"); },
                      [](Writer& w) {
                        (void)State(w);
                        return std::string("any");
                      },
                      WriteFromAnotherThread};
  Sweep(c);
}

}  // namespace
}  // namespace Korvane
