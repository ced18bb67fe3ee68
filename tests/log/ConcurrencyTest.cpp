// One writer used from many threads at once. Bounded in threads and
// records; meant to run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HangGuard.h"
#include "Korvane/Log.h"
#include "RecordingSubscriber.h"
#include "TraceCapture.h"

namespace Korvane {
namespace {

using testing::FinishOrAbort;
using testing::NamedOwner;
using testing::RecordingSubscriber;
using namespace std::chrono_literals;

// A subscriber that checks it is never entered by two threads at once.
class SerialSubscriber : public RecordingSubscriber {
 public:
  void OnLogChecked(const std::shared_ptr<Object>& sender, const std::shared_ptr<eventArgsLog>& e) {
    if (inside_.fetch_add(1) != 0) overlaps_.fetch_add(1);
    OnLog(sender, e);
    inside_.fetch_sub(1);
  }
  eventHandlerLog Checked() {
    return eventHandlerLog(std::static_pointer_cast<SerialSubscriber>(shared_from_this()),
                           &SerialSubscriber::OnLogChecked);
  }
  [[nodiscard]] int Overlaps() const { return overlaps_.load(); }

 private:
  std::atomic<int> inside_{0};
  std::atomic<int> overlaps_{0};
};

TEST(ConcurrencyTest, EveryRecordReachesEveryLastingSubscriberOnceAndInOrder) {
  constexpr int kWriters = 8;
  constexpr int kWrites = 300;
  auto log = std::make_shared<cLog>(0x1u, false);
  testing::TraceCapture trace;
  const auto owners = std::vector<std::shared_ptr<Object>>{
      nullptr, std::make_shared<NamedOwner>(u"A"), std::make_shared<NamedOwner>(u"B")};

  std::vector<std::shared_ptr<SerialSubscriber>> lasting;
  for (int i = 0; i < 2; ++i) {
    lasting.push_back(std::make_shared<SerialSubscriber>());
    log->add__event_log(lasting.back()->Checked());
  }

  // accepted[t][i]: whether write i of thread t passed the category test.
  std::vector<std::vector<bool>> accepted(kWriters, std::vector<bool>(kWrites));
  std::atomic<int> writers_left{kWriters};
  auto run = std::async(std::launch::async, [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kWrites; ++i) {
          const std::string text = "[" + std::to_string(t) + ":" + std::to_string(i) + "]";
          const std::int32_t n = (i % 2 == 0) ? log->write(0x1, t, String::FromNative(text.c_str()))
                                              : log->write(0x1, t, text.c_str());
          accepted[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)] = n != 0;
        }
        writers_left.fetch_sub(1);
      });
    }
    // Two threads change subscribers, the mask and the owner meanwhile.
    for (int c = 0; c < 2; ++c) {
      threads.emplace_back([&, c] {
        for (int round = 0; writers_left.load() > 0; ++round) {
          auto passing = RecordingSubscriber::Make();
          log->add__event_log(passing->Handler());
          if (round % 4 == c) log->clear_flag(0x1);
          log->set_flag(c == 0 ? 0x2 : 0x4);
          log->set_owner(owners[static_cast<std::size_t>(round) % owners.size()]);
          std::this_thread::yield();
          log->set_flag(0x1);
          log->clear_flag(c == 0 ? 0x2 : 0x4);
          log->remove__event_log(passing->Handler());
        }
      });
    }
    for (auto& th : threads) th.join();
  });
  FinishOrAbort(run, 60s, "deadlock");

  EXPECT_TRUE(trace.Lines().empty());
  EXPECT_EQ(log->get_mask(), 0x1u);  // no update of the mask was lost
  for (const auto& sub : lasting) {
    EXPECT_EQ(sub->Overlaps(), 0);
    std::vector<int> next(kWriters, 0);  // per thread: the next index expected
    for (const auto& call : sub->calls) {
      const std::string got = call.record->get_message().ToUtf8();
      const auto open = got.find('[');
      ASSERT_NE(open, std::string::npos) << got;
      const std::string owner_prefix = got.substr(0, open);
      EXPECT_TRUE(owner_prefix.empty() || owner_prefix == "A - " || owner_prefix == "B - ") << got;
      const int t = call.record->get_code();
      ASSERT_TRUE(t >= 0 && t < kWriters) << got;
      auto& n = next[static_cast<std::size_t>(t)];
      while (n < kWrites && !accepted[static_cast<std::size_t>(t)][static_cast<std::size_t>(n)])
        ++n;
      ASSERT_LT(n, kWrites) << "record not accepted by its writer: " << got;
      // Exactly the next accepted record of that thread: none lost, none twice,
      // none out of order.
      ASSERT_EQ(got.substr(open), "[" + std::to_string(t) + ":" + std::to_string(n) + "]");
      ++n;
    }
    for (int t = 0; t < kWriters; ++t) {
      int n = next[static_cast<std::size_t>(t)];
      while (n < kWrites && !accepted[static_cast<std::size_t>(t)][static_cast<std::size_t>(n)])
        ++n;
      EXPECT_EQ(n, kWrites) << "records of thread " << t << " missing";
    }
  }
}

TEST(ConcurrencyTest, DisabledWritesAndSettersTakeNoLock) {
  // A subscriber holds the writer's lock (it runs inside a dispatch) until
  // released; meanwhile another thread's disabled write, mask changes and
  // owner changes must finish.
  auto log = std::make_shared<cLog>(0x1u);
  std::promise<void> entered, release;
  auto release_future = release.get_future().share();
  auto blocker = RecordingSubscriber::Make([&, release_future](auto&, auto&) {
    entered.set_value();
    release_future.wait();
  });
  log->add__event_log(blocker->Handler());
  std::thread holder([&] { log->write(0x1, u"hold"); });
  entered.get_future().wait();

  auto probe = std::async(std::launch::async, [&] {
    EXPECT_EQ(log->write(0x2, u"disabled"), 0);
    EXPECT_EQ(log->write(0x2, "disabled"), 0);
    log->set_flag(0x4);
    log->clear_flag(0x4);
    log->set_mask(0x1);
    EXPECT_TRUE(log->isset_flag(0x1));
    log->set_owner(std::make_shared<NamedOwner>(u"o"));
    log->set_display_time(false);
    EXPECT_NE(log->get_owner(), nullptr);
  });
  const bool finished = probe.wait_for(20s) == std::future_status::ready;
  release.set_value();
  holder.join();
  if (!finished) probe.wait();
  EXPECT_TRUE(finished) << "a disabled write or a setter waited for the writer's lock";
  EXPECT_EQ(blocker->calls.size(), 1u);
}

// An owner whose text form waits, inside a write, until the test lets it go
// on; it notes where and whether it was destroyed.
class PausingOwner : public Object {
 public:
  struct Watch {
    std::promise<void> entered;
    std::promise<void> go;
    std::atomic<bool> destroyed{false};
    std::thread::id destroyed_on;
  };
  explicit PausingOwner(Watch& watch) : watch_(watch) {}
  ~PausingOwner() override {
    watch_.destroyed_on = std::this_thread::get_id();
    watch_.destroyed.store(true);
  }
  [[nodiscard]] String ToString() const override {
    watch_.entered.set_value();
    watch_.go.get_future().wait();
    return u"paused";
  }

 private:
  Watch& watch_;
};

TEST(ConcurrencyTest, OwnerReplacedDuringItsTextLivesUntilTheWriteLetsGoOfIt) {
  // The writer holds the only reference to the owner. While a write asks
  // for its text, another thread replaces it (and lets go of its own
  // reference at once): the owner must live until the write is done with
  // it, and then be let go of by the write, on the writing thread.
  auto log = std::make_shared<cLog>(0x1u, false);
  auto recorder = RecordingSubscriber::Make();
  log->add__event_log(recorder->Handler());
  PausingOwner::Watch watch;
  log->set_owner(std::make_shared<PausingOwner>(watch));
  std::thread::id writing_thread;
  auto write = std::async(std::launch::async, [&] {
    writing_thread = std::this_thread::get_id();
    return log->write(0x1, u"m");
  });
  watch.entered.get_future().wait();
  log->set_owner(std::make_shared<NamedOwner>(u"next"));
  const bool alive_after_replacement = !watch.destroyed.load();
  watch.go.set_value();
  EXPECT_EQ(FinishOrAbort(write, 20s, "the paused write did not end"), 1);

  EXPECT_TRUE(alive_after_replacement) << "the owner went while its text was asked for";
  EXPECT_TRUE(watch.destroyed.load());
  EXPECT_EQ(watch.destroyed_on, writing_thread);
  EXPECT_EQ(recorder->Texts(), (std::vector<std::string>{"paused - m"}));
  log->write(0x1, u"after");  // the next write reads the new owner
  EXPECT_EQ(recorder->Texts().back(), "next - after");
}

}  // namespace
}  // namespace Korvane

namespace Korvane {
namespace {

// An owner whose text form meddles with the writers while a write asks for
// it: it replaces the owner (with itself again, a new owner or none), reads
// it, writes to the same writer and to another one, or raises. It checks it
// is alive before and after, and counts the owners alive.
class MeddlingOwner : public Object {
 public:
  static std::atomic<int> live;
  MeddlingOwner(cLog& log, cLog& other) : log_(log), other_(other) { live.fetch_add(1); }
  ~MeddlingOwner() override {
    alive_ = 0;
    live.fetch_sub(1);
  }
  [[nodiscard]] String ToString() const override {
    static thread_local int depth = 0;
    if (alive_ != kAlive) std::abort();  // asked for its text once gone
    if (depth > 0) return u"inner";
    ++depth;
    struct Leave {
      ~Leave() { --depth; }
    } leave;
    switch (turn_.fetch_add(1) % 7) {
      case 0:
        log_.set_owner(nullptr);
        break;
      case 1:
        log_.set_owner(std::make_shared<MeddlingOwner>(log_, other_));
        break;
      case 2:
        log_.set_owner(log_.get_owner());
        break;  // the same one again, or the next
      case 3:
        log_.write(0x1, u"nested");
        break;
      case 4:
        other_.write(0x1, u"other");
        break;
      case 5:
        log_.set_owner(std::make_shared<MeddlingOwner>(log_, other_));
        log_.set_owner(nullptr);
        break;
      default:
        throw std::runtime_error("no text");
    }
    if (alive_ != kAlive) std::abort();  // let go of while its text was asked for
    return u"owner";
  }

 private:
  static constexpr int kAlive = 0x5a5a;
  cLog& log_;
  cLog& other_;
  volatile int alive_ = kAlive;
  mutable std::atomic<unsigned> turn_{0};
};
std::atomic<int> MeddlingOwner::live{0};

TEST(ConcurrencyTest, AnOwnerMeddlingFromItsTextIsNeitherFreedEarlyNorLeaked) {
  testing::TraceCapture trace;  // the raising text form is traced
  {
    auto log = std::make_shared<cLog>(0x1u, false);
    auto other = std::make_shared<cLog>(0x1u, false);
    auto recorder = RecordingSubscriber::Make();
    log->add__event_log(recorder->Handler());
    other->add__event_log(recorder->Handler());
    other->set_owner(std::make_shared<MeddlingOwner>(*other, *log));
    auto run = std::async(std::launch::async, [&] {
      std::vector<std::thread> threads;
      for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
          for (int i = 0; i < 2000; ++i) log->write(0x1, u"m");
        });
      }
      threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          if (i % 3 == 0) {
            log->set_owner(nullptr);
          } else {
            log->set_owner(std::make_shared<MeddlingOwner>(*log, *other));
          }
          if (i % 5 == 0) log->set_owner(log->get_owner());
        }
      });
      for (std::thread& thread : threads) thread.join();
    });
    FinishOrAbort(run, 120s, "the writes did not finish: deadlock");
    log->set_owner(nullptr);
    other->set_owner(nullptr);
  }
  EXPECT_EQ(MeddlingOwner::live.load(), 0) << "an owner was never let go of";
}

}  // namespace
}  // namespace Korvane
