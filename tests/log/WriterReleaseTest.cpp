// A writer whose last reference goes during its own write: the subscriber
// that lets go of it (a free function resetting a global writer, or an
// object whose weak subscription keeps its writer) leaves the write's own
// reference to the writer as the last one. The writer must then outlive
// every step of the write that touches it (its locks above all), and die
// before the write returns.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Korvane/Log.h"
#include "Korvane/LogFormat.h"
#include "RecordingSubscriber.h"
#include "TraceCapture.h"

namespace Korvane {
namespace {

using testing::RecordingSubscriber;
using Texts = std::vector<std::string>;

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
  PoisoningAllocator(const PoisoningAllocator<U>&) noexcept {
  }  // NOLINT(google-explicit-constructor)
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

// Runs `body` on a thread of its own; a write that destroys its writer
// under the writer's lock can leave a freed lock held, so a hang is the
// fault and ends the program after 20 s.
void WithWatchdog(const std::function<void()>& body) {
  std::packaged_task<void()> task(body);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "hang: a write used its writer after the writer's end";
    std::fprintf(stderr, "hang: a write used its writer after the writer's end\n");
    std::_Exit(1);
  }
  runner.join();
  done.get();
}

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

struct WriteCase {
  const char* name;
  std::function<void(cLog&)> write;
  Texts seen;  // by the subscribers before and after the one that drops
};

TEST_F(WriterReleaseTest, WriterDroppedByASubscriberDiesAfterItsWriteLetGoOfEverything) {
  const WriteCase cases[] = {
      {"text literal", [](cLog& l) { l.write(1, u"dropped"); }, {"owner - dropped"}},
      {"String", [](cLog& l) { l.write(1, 7, String(u"dropped")); }, {"owner - dropped"}},
      {"native", [](cLog& l) { l.write(1, "dropped"); }, {"owner - dropped"}},
      {"formatted", [](cLog& l) { l.write(1, "{} {}", "dropped", 2); }, {"owner - dropped 2"}},
      {"writeString", [](cLog& l) { l.writeString(1, "dropped"); }, {"owner - dropped"}},
  };
  for (const WriteCase& c : cases) {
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
