// Subscribers that use the writer that is calling them, and one that lets
// go of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "HangGuard.h"
#include "Korvane/Log.h"
#include "Korvane/LogFormat.h"
#include "RecordingSubscriber.h"
#include "TraceCapture.h"

namespace Korvane {
namespace {

using testing::RecordingSubscriber;
using Texts = std::vector<std::string>;

class ReentrancyTest : public ::testing::Test {
 protected:
  void SetUp() override { log->set_display_time(false); }
  void TearDown() override { EXPECT_TRUE(trace.Lines().empty()); }

  std::shared_ptr<cLog> log = std::make_shared<cLog>(0x1u);
  testing::TraceCapture trace;
};

TEST_F(ReentrancyTest, SubscriberWritingToItsWriterIsDispatchedAtOnce) {
  cLog* writer = log.get();
  std::int32_t nested_count = -2;
  auto a = RecordingSubscriber::Make([&](auto&, const std::shared_ptr<eventArgsLog>& e) {
    if (e->get_message() == String(u"outer")) nested_count = writer->write(1, u"inner");
  });
  auto b = RecordingSubscriber::Make();
  log->add__event_log(a->Handler());
  log->add__event_log(b->Handler());

  EXPECT_EQ(log->write(1, u"outer"), 5);
  EXPECT_EQ(nested_count, 5);
  // The inner record reaches everyone before the outer dispatch goes on.
  EXPECT_EQ(a->Texts(), (Texts{"outer", "inner"}));
  EXPECT_EQ(b->Texts(), (Texts{"inner", "outer"}));
}

TEST_F(ReentrancyTest, NestedNativeWritesEachHaveTheirOwnLine) {
  cLog* writer = log.get();
  log->set_display_time(true);
  const std::string long_inner(1500, 'i');  // the nested line on the heap
  auto a = RecordingSubscriber::Make([&](auto&, const std::shared_ptr<eventArgsLog>& e) {
    if (e->get_message().Length() < 100) writer->write(1, long_inner.c_str());
  });
  log->add__event_log(a->Handler());
  EXPECT_EQ(log->write(1, "outer"), 5);
  const Texts got = a->Texts();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].substr(24), "outer");
  EXPECT_EQ(got[1].substr(24), long_inner);
}

TEST_F(ReentrancyTest, SubscriberRemovingItself) {
  cLog* writer = log.get();
  auto first = RecordingSubscriber::Make();
  auto quitter = RecordingSubscriber::Make();
  quitter->action = [writer, q = quitter.get()](auto&, auto&) {
    writer->remove__event_log(q->Handler());
  };
  auto last = RecordingSubscriber::Make();
  for (auto* s : {&first, &quitter, &last}) log->add__event_log((*s)->Handler());

  log->write(1, u"1");
  log->write(1, u"2");
  EXPECT_EQ(first->Texts(), (Texts{"1", "2"}));
  EXPECT_EQ(quitter->Texts(), Texts{"1"});
  EXPECT_EQ(last->Texts(), (Texts{"1", "2"}));  // still called in the dispatch it left
}

TEST_F(ReentrancyTest, SubscriberAddingAnotherAndRemovingALaterOne) {
  cLog* writer = log.get();
  auto added = RecordingSubscriber::Make();
  auto removed = RecordingSubscriber::Make();
  bool done = false;
  auto changer = RecordingSubscriber::Make([&](auto&, auto&) {
    if (std::exchange(done, true)) return;
    writer->add__event_log(added->Handler());
    writer->remove__event_log(removed->Handler());
  });
  log->add__event_log(changer->Handler());
  log->add__event_log(removed->Handler());

  log->write(1, u"1");  // walks the list as it stood: changer, removed
  log->write(1, u"2");  // now: changer, added
  EXPECT_EQ(removed->Texts(), Texts{"1"});
  EXPECT_EQ(added->Texts(), Texts{"2"});
  EXPECT_EQ(changer->Texts(), (Texts{"1", "2"}));
}

TEST_F(ReentrancyTest, NestedWriteSeesTheChangedList) {
  // The list changes at once: a write nested after the change uses it.
  cLog* writer = log.get();
  auto added = RecordingSubscriber::Make();
  auto changer = RecordingSubscriber::Make([&](auto&, const std::shared_ptr<eventArgsLog>& e) {
    if (e->get_message() != String(u"outer")) return;
    writer->add__event_log(added->Handler());
    writer->write(1, u"inner");
  });
  log->add__event_log(changer->Handler());
  log->write(1, u"outer");
  EXPECT_EQ(changer->Texts(), (Texts{"outer", "inner"}));
  EXPECT_EQ(added->Texts(), Texts{"inner"});
}

TEST_F(ReentrancyTest, ChangingMaskOwnerAndTimeFromASubscriber) {
  cLog* writer = log.get();
  auto owner = std::make_shared<testing::NamedOwner>(u"o");
  auto changer = RecordingSubscriber::Make([&](auto&, const std::shared_ptr<eventArgsLog>& e) {
    if (e->get_message() != String(u"first")) return;
    writer->set_owner(owner);
    writer->set_display_time(false);
    writer->set_flag(0x2);
    writer->write(0x2, u"second");
    writer->clear_flag(0x1);
    writer->write(0x1, u"dropped");
  });
  log->add__event_log(changer->Handler());
  log->write(1, u"first");
  EXPECT_EQ(changer->Texts(), (Texts{"first", "o - second"}));
  EXPECT_EQ(log->get_mask(), 0x2u);
}

void NoOp(const std::shared_ptr<Object>&, const std::shared_ptr<eventArgsLog>&) {}

// A one-shot subscriber held only by the writer: it removes itself, and
// logs to the same writer from its destructor. It dies when the dispatch
// that it left ends, while the old subscriber lists are released; the write
// from its destructor, and the subscriber that changes the list again in
// that nested dispatch, must not disturb that release.
class OneShot : public Object {
 public:
  explicit OneShot(cLog* writer) : writer_(writer) {}
  ~OneShot() override { writer_->write(1, u"one-shot gone"); }
  void OnLog(const std::shared_ptr<Object>&, const std::shared_ptr<eventArgsLog>&) {
    writer_->remove__event_log(eventHandlerLog(Self(), &OneShot::OnLog));
  }

 private:
  std::shared_ptr<OneShot> Self() { return std::static_pointer_cast<OneShot>(shared_from_this()); }
  cLog* writer_;
};

TEST_F(ReentrancyTest, SubscriberDestroyedWhenTheDispatchEndsMayWriteAgain) {
  cLog* writer = log.get();
  auto adder = RecordingSubscriber::Make([&](auto&, const std::shared_ptr<eventArgsLog>&) {
    // Every record (the nested one from the destructor too) replaces the list.
    writer->add__event_log(eventHandlerLog(&NoOp));
  });
  log->add__event_log(eventHandlerLog(std::make_shared<OneShot>(writer), &OneShot::OnLog));
  log->add__event_log(adder->Handler());

  EXPECT_EQ(log->write(1, u"first"), 5);
  EXPECT_EQ(adder->Texts(), (Texts{"first", "one-shot gone"}));
  EXPECT_EQ(log->write(1, u"second"), 6);
  EXPECT_EQ(adder->Texts(), (Texts{"first", "one-shot gone", "second"}));
}

// --- letting go of owners and subscribers outside the locks ----------------------

// Runs `body` on its own thread; a body that does not end in time is a
// deadlock (a destructor ran under the writer's lock), reported as a
// failure, and ends the program (its threads cannot be unblocked).
void WithWatchdog(const std::function<void()>& body) {
  testing::RunOrAbort(std::chrono::seconds(20),
                      "deadlock: a destructor ran under the writer's lock", body);
}

// An object whose destructor stops a worker thread that writes to the
// writer first, as a subscriber or owner with a worker of its own would.
class JoinsAWriterOnDestruction : public testing::NamedOwner {
 public:
  explicit JoinsAWriterOnDestruction(cLog* writer) : NamedOwner(u"joiner"), writer_(writer) {}
  ~JoinsAWriterOnDestruction() override {
    std::thread worker([w = writer_] { w->write(1, u"from the worker"); });
    worker.join();
  }
  void OnLog(const std::shared_ptr<Object>&, const std::shared_ptr<eventArgsLog>&) {
    writer_->remove__event_log(
        eventHandlerLog(std::static_pointer_cast<JoinsAWriterOnDestruction>(shared_from_this()),
                        &JoinsAWriterOnDestruction::OnLog));
  }

 private:
  cLog* writer_;
};

// An owner whose text form drops the writer's reference to it, so the
// write in progress holds the last one.
class OwnerThatLeaves : public JoinsAWriterOnDestruction {
 public:
  using JoinsAWriterOnDestruction::JoinsAWriterOnDestruction;
  [[nodiscard]] String ToString() const override {
    if (!left_) {
      left_ = true;
      writer_for_text_->set_owner(nullptr);
    }
    return u"leaving";
  }
  cLog* writer_for_text_ = nullptr;

 private:
  mutable bool left_ = false;
};

TEST_F(ReentrancyTest, SubscriberThatLeavesIsDestroyedOutsideTheLocks) {
  cLog* writer = log.get();
  auto recorder = RecordingSubscriber::Make();
  log->add__event_log(recorder->Handler());
  WithWatchdog([&] {
    // Held by the writer alone; it removes itself in the first dispatch.
    auto joiner = std::make_shared<JoinsAWriterOnDestruction>(writer);
    log->add__event_log(eventHandlerLog(joiner, &JoinsAWriterOnDestruction::OnLog));
    joiner.reset();
    log->write(1, u"first");
  });
  EXPECT_EQ(recorder->Texts(), (Texts{"first", "from the worker"}));
}

TEST_F(ReentrancyTest, SubscriberThatLeavesInANestedWriteIsDestroyedOutsideTheLocks) {
  cLog* writer = log.get();
  auto nester = RecordingSubscriber::Make([&](auto&, const std::shared_ptr<eventArgsLog>& e) {
    if (e->get_message() == String(u"outer")) writer->write(1, u"inner");
  });
  log->add__event_log(nester->Handler());
  WithWatchdog([&] {
    auto joiner = std::make_shared<JoinsAWriterOnDestruction>(writer);
    log->add__event_log(eventHandlerLog(joiner, &JoinsAWriterOnDestruction::OnLog));
    joiner.reset();
    log->write(1, u"outer");  // the joiner leaves in the nested dispatch
  });
  EXPECT_EQ(nester->Texts(), (Texts{"outer", "inner", "from the worker"}));
}

// A weakly held subscriber whose owner lets go of it while it is being
// called: the dispatch's own reference is then the last one.
class DroppedWhileCalled : public JoinsAWriterOnDestruction {
 public:
  using JoinsAWriterOnDestruction::JoinsAWriterOnDestruction;
  void OnLog(const std::shared_ptr<Object>&, const std::shared_ptr<eventArgsLog>&) {
    owner_->reset();
  }
  std::shared_ptr<DroppedWhileCalled>* owner_ = nullptr;
};

TEST_F(ReentrancyTest, WeakSubscriberLetGoOfDuringItsCallIsDestroyedOutsideTheLocks) {
  cLog* writer = log.get();
  auto recorder = RecordingSubscriber::Make();
  log->add__event_log(recorder->Handler());
  WithWatchdog([&] {
    auto dropped = std::make_shared<DroppedWhileCalled>(writer);
    dropped->owner_ = &dropped;
    log->add__event_log(eventHandlerLog::Weak(dropped, &DroppedWhileCalled::OnLog));
    log->write(1, u"first");
    EXPECT_EQ(dropped, nullptr);
  });
  EXPECT_EQ(recorder->Texts(), (Texts{"first", "from the worker"}));
}

TEST_F(ReentrancyTest, OwnerReplacedDuringAWriteIsDestroyedOutsideTheLocks) {
  auto recorder = RecordingSubscriber::Make();
  log->add__event_log(recorder->Handler());
  WithWatchdog([&] {
    auto owner = std::make_shared<OwnerThatLeaves>(log.get());
    owner->writer_for_text_ = log.get();
    log->set_owner(owner);
    owner.reset();
    log->write(1, u"x");
  });
  EXPECT_EQ(recorder->Texts(), (Texts{"leaving - x", "from the worker"}));
}

// Writer B's subscriber replaces writer A's owner, held by A alone, whose
// destructor joins a thread that writes to B. A's own operation holds no
// lock, but the thread is inside B's dispatch: the owner must be let go of
// once B's write is over, not in A's operation.
TEST_F(ReentrancyTest, OwnerOfAnotherWriterReplacedFromADispatchIsDestroyedOutsideTheLocks) {
  auto other = std::make_shared<cLog>(0x1u);
  auto recorder = RecordingSubscriber::Make();
  log->add__event_log(recorder->Handler());
  auto replacer = RecordingSubscriber::Make([&](auto&, const std::shared_ptr<eventArgsLog>& e) {
    if (e->get_message() == String(u"replace")) other->set_owner(nullptr);
  });
  log->add__event_log(replacer->Handler());
  WithWatchdog([&] {
    other->set_owner(std::make_shared<JoinsAWriterOnDestruction>(log.get()));
    log->write(1, u"replace");
    EXPECT_EQ(other->get_owner(), nullptr);
  });
  EXPECT_EQ(recorder->Texts(), (Texts{"replace", "from the worker"}));
}

// A subscriber that adds many others in one dispatch: the memory kept
// meanwhile grows with the final list, not with every list it replaced.
TEST_F(ReentrancyTest, AddingManySubscribersInOneDispatchKeepsOnlyTheWalkedList) {
  constexpr int kAdded = 1500;  // every replaced list kept would be ~18 MB
  cLog* writer = log.get();
  std::size_t start = 0, peak = 0;
  auto adder = RecordingSubscriber::Make([&](auto&, auto&) {
    start = testing::LiveBytes();
    for (int i = 0; i < kAdded; ++i) {
      writer->add__event_log(eventHandlerLog(&NoOp));
      peak = std::max(peak, testing::LiveBytes());
    }
  });
  log->add__event_log(adder->Handler());
  log->write(1, u"x");
  EXPECT_LT(peak - start, std::size_t{2} << 20) << "bytes kept while the dispatch ran";
}

// --- a writer whose last reference goes during its own write ---------------
// The subscriber that lets go of it (a free function resetting a global
// writer, or an object whose weak subscription keeps its writer) leaves the
// write's own reference to the writer as the last one. The writer must then
// outlive every step of the write that touches it (its lock above all), and
// die before the write returns. A write that destroys its writer under the
// writer's lock can leave a freed lock held, so the writes run under the
// watchdog.

constexpr unsigned char kPoison = 0xA5;

// The blocks PoisoningAllocator was given back, filled with kPoison and kept
// (not freed), so that any later store into one shows.
struct FreedBlock {
  unsigned char* bytes;
  std::size_t size;
  [[nodiscard]] bool Untouched() const {
    for (std::size_t i = 0; i < size; ++i) {
      if (bytes[i] != kPoison) return false;
    }
    return true;
  }
};
std::vector<FreedBlock> g_freed;

template <class T>
struct PoisoningAllocator {
  using value_type = T;
  PoisoningAllocator() = default;
  template <class U>
  // NOLINTNEXTLINE(google-explicit-constructor): allocators convert implicitly
  PoisoningAllocator(const PoisoningAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept {
    auto* bytes = reinterpret_cast<unsigned char*>(p);
    std::memset(bytes, kPoison, n * sizeof(T));
    g_freed.push_back({bytes, n * sizeof(T)});
  }
  template <class U>
  bool operator==(const PoisoningAllocator<U>&) const noexcept {
    return true;
  }
};

// The user's only reference to the writer, let go of by DropWriter.
std::shared_ptr<cLog>* g_holder = nullptr;

void DropWriter(const std::shared_ptr<Object>&, const std::shared_ptr<eventArgsLog>&) {
  if (g_holder != nullptr) g_holder->reset();
}

// A subscriber that keeps its writer, subscribed weakly as recommended,
// and lets go of the writer when told.
class KeepsItsWriter : public Object {
 public:
  void OnLog(const std::shared_ptr<Object>&, const std::shared_ptr<eventArgsLog>&) { log.reset(); }
  std::shared_ptr<cLog> log;
};

class WriterReleaseTest : public ::testing::Test {
 protected:
  void TearDown() override {
    g_holder = nullptr;
    for (const FreedBlock& block : g_freed) ::operator delete(block.bytes);
    g_freed.clear();
  }

  static std::shared_ptr<cLog> MakeWriter() {
    auto log = std::allocate_shared<cLog>(PoisoningAllocator<cLog>(), 0x1u, false);
    log->set_owner(std::make_shared<testing::NamedOwner>(u"owner"));
    return log;
  }

  testing::TraceCapture trace;
};

struct ReleasingWriteCase {
  const char* name;
  std::function<void(cLog&)> write;
  Texts seen;  // by the subscribers before and after the one that drops
};

TEST_F(WriterReleaseTest, WriterDroppedByASubscriberDiesAfterItsWriteLetGoOfEverything) {
  const ReleasingWriteCase cases[] = {
      {"text literal", [](cLog& l) { l.write(1, u"dropped"); }, {"owner - dropped"}},
      {"String", [](cLog& l) { l.write(1, 7, String(u"dropped")); }, {"owner - dropped"}},
      {"native", [](cLog& l) { l.write(1, "dropped"); }, {"owner - dropped"}},
      {"formatted", [](cLog& l) { l.write(1, "{} {}", "dropped", 2); }, {"owner - dropped 2"}},
      {"writeString", [](cLog& l) { l.writeString(1, "dropped"); }, {"owner - dropped"}},
  };
  for (const ReleasingWriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<cLog> log = MakeWriter();
    auto before = RecordingSubscriber::Make();
    auto after = RecordingSubscriber::Make();
    log->add__event_log(before->Handler());
    log->add__event_log(eventHandlerLog(&DropWriter));
    log->add__event_log(after->Handler());
    g_holder = &log;
    cLog& writer = *log;
    WithWatchdog([&] { c.write(writer); });
    EXPECT_EQ(log, nullptr);
    EXPECT_EQ(before->Texts(), c.seen);
    EXPECT_EQ(after->Texts(), c.seen) << "the dispatch stopped at the release";
    ASSERT_EQ(g_freed.size(), 1u) << "the writer outlived its write";
    EXPECT_TRUE(g_freed.back().Untouched()) << "the write touched the writer after its end";
    TearDown();
  }
  EXPECT_TRUE(trace.Lines().empty());
}

// The same from a nested write (a subscriber writing again), and by a
// weakly subscribed object that keeps its writer.
TEST_F(WriterReleaseTest, WriterDroppedInANestedWriteOrByItsWeakSubscriber) {
  {
    std::shared_ptr<cLog> log = MakeWriter();
    cLog* writer = log.get();
    auto nester =
        RecordingSubscriber::Make([writer](auto&, const std::shared_ptr<eventArgsLog>& e) {
          if (e->get_message() == String(u"owner - outer")) writer->write(1, u"inner");
        });
    log->add__event_log(nester->Handler());
    auto dropper = RecordingSubscriber::Make([](auto&, const std::shared_ptr<eventArgsLog>& e) {
      if (e->get_message() == String(u"owner - inner")) DropWriter(nullptr, e);
    });
    log->add__event_log(dropper->Handler());
    g_holder = &log;
    WithWatchdog([&] { writer->write(1, u"outer"); });
    EXPECT_EQ(log, nullptr);
    EXPECT_EQ(nester->Texts(), (Texts{"owner - outer", "owner - inner"}));
    // The nested record reaches the later subscriber first, and the outer
    // one still reaches it after the release.
    EXPECT_EQ(dropper->Texts(), (Texts{"owner - inner", "owner - outer"}));
    ASSERT_EQ(g_freed.size(), 1u);
    EXPECT_TRUE(g_freed.back().Untouched());
    TearDown();
  }
  {
    auto keeper = std::make_shared<KeepsItsWriter>();
    keeper->log = MakeWriter();
    keeper->log->add__event_log(eventHandlerLog::Weak(keeper, &KeepsItsWriter::OnLog));
    cLog& writer = *keeper->log;
    WithWatchdog([&] { writer.write(1, "dropped"); });
    EXPECT_EQ(keeper->log, nullptr);
    ASSERT_EQ(g_freed.size(), 1u);
    EXPECT_TRUE(g_freed.back().Untouched());
  }
  EXPECT_TRUE(trace.Lines().empty());
}

}  // namespace
}  // namespace Korvane
