// AsyncSubscriber: order, Flush, delivery at destruction, the drop policy,
// errors of the wrapped subscriber, and many writers into rotating files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HangGuard.h"
#include "Korvane/Subscribers.h"
#include "Korvane/runtime/Exception.h"
#include "SubscriberTestSupport.h"
#include "TraceCapture.h"

namespace Korvane {
namespace {

using testing::FinishOrAbort;
using testing::Lines;
using testing::PlainWriter;
using testing::ReadFile;
using testing::TempFolder;
using testing::TraceCapture;
using namespace std::chrono_literals;

// Keeps the texts it is given; can be held at its gate (open at first), and
// can refuse records whose text starts with "bad". Its state is guarded,
// so that the test thread may read it while the background thread
// delivers.
class Inner : public LogSubscriber, public testing::Gate {
 public:
  Inner() : Gate(true) {}
  void OnLog(const std::shared_ptr<Object>& sender,
             const std::shared_ptr<eventArgsLog>& e) override {
    Pass();
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string text = e->get_message().ToUtf8();
    if (text.rfind("bad", 0) == 0) throw FormatException(u"inner refuses");
    texts_.push_back(text);
    any_sender_ = any_sender_ || sender != nullptr;
    events_.push_back(text);
  }
  void Flush() override {
    std::lock_guard<std::mutex> lock(mutex_);
    flushed_at_.push_back(texts_.size());
    events_.push_back("flush");
  }

  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }
  std::vector<std::size_t> flushed_at() {
    std::lock_guard<std::mutex> lock(mutex_);
    return flushed_at_;
  }
  bool any_sender() {
    std::lock_guard<std::mutex> lock(mutex_);
    return any_sender_;
  }
  // The texts and "flush" for each Flush(), in the order they came.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Waits (bounded) until `n` records have been taken.
  bool WaitTexts(std::size_t n) {
    for (int i = 0; i < 2000; ++i) {
      if (texts().size() >= n) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  std::mutex mutex_;
  bool any_sender_ = false;
  std::vector<std::string> texts_;
  std::vector<std::size_t> flushed_at_;
  std::vector<std::string> events_;
};

std::vector<std::string> Numbers(int first, int last) {
  std::vector<std::string> texts;
  for (int i = first; i < last; ++i) texts.push_back(std::to_string(i));
  return texts;
}

void Write(cLog& log, const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    EXPECT_EQ(log.write(1u, text.c_str()), static_cast<int>(text.size()));
  }
}

TEST(AsyncSubscriberTest, FlushReturnsWhenEverythingQueuedIsDelivered) {
  auto inner = std::make_shared<Inner>();
  auto async = std::make_shared<AsyncSubscriber>(inner, 16);  // smaller than the records
  auto log = PlainWriter();
  log->add__event_log(async->Handler());
  Write(*log, Numbers(0, 100));
  async->Flush();
  EXPECT_EQ(inner->texts(), Numbers(0, 100));
  ASSERT_FALSE(inner->flushed_at().empty());
  EXPECT_EQ(inner->flushed_at().back(), 100u);  // after the last record
  EXPECT_FALSE(inner->any_sender());            // the thread holds no writer
  log->remove__event_log(async->Handler());
}

TEST(AsyncSubscriberTest, DestructionDeliversEverythingQueued) {
  auto inner = std::make_shared<Inner>();
  inner->Close();
  auto async = std::make_shared<AsyncSubscriber>(inner, 1000);
  auto log = PlainWriter();
  log->add__event_log(async->Handler());
  Write(*log, Numbers(0, 500));
  log->remove__event_log(async->Handler());
  ASSERT_TRUE(inner->WaitEntered());
  std::thread opener([&] {
    std::this_thread::sleep_for(20ms);
    inner->Open();
  });
  async.reset();  // waits for the delivery of all 500
  opener.join();
  EXPECT_EQ(inner->texts(), Numbers(0, 500));
  ASSERT_FALSE(inner->flushed_at().empty());
  EXPECT_EQ(inner->flushed_at().back(), 500u);
}

// The last release of the subscriber or of the writer that holds it, in
// either order and on either thread, returns only once every record is
// delivered and the wrapped subscriber flushed after the last one, though
// the thread is in the middle of a delivery when it comes.
TEST(AsyncSubscriberTest, LastReleaseDeliversBeforeItReturns) {
  struct Case {
    const char* name;
    bool writer_last;   // the writer's reference goes last, else the subscriber's
    bool other_thread;  // released on a thread of its own
  };
  const Case cases[] = {
      {"subscriber then writer", true, false},
      {"writer then subscriber", false, false},
      {"subscriber then writer, on another thread", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto inner = std::make_shared<Inner>();
    inner->Close();
    auto async = std::make_shared<AsyncSubscriber>(inner, 1000);
    auto log = PlainWriter();
    log->add__event_log(async->Handler());
    Write(*log, Numbers(0, 100));
    ASSERT_TRUE(inner->WaitEntered());  // the thread is delivering record 0
    std::thread opener([&] {
      std::this_thread::sleep_for(20ms);
      inner->Open();
    });
    const auto release = [&] {
      if (c.writer_last) {
        async.reset();
        log.reset();
      } else {
        log.reset();
        async.reset();
      }
      EXPECT_EQ(inner->texts(), Numbers(0, 100));
      EXPECT_EQ(inner->flushed_at(), std::vector<std::size_t>{100});
    };
    if (c.other_thread) {
      std::thread(release).join();
    } else {
      release();
    }
    opener.join();
  }
}

// The wrapped subscriber lets go of the only reference to the writer, so
// the subscriber ends on its own thread: that release returns at once, and
// the thread delivers the rest and flushes.
TEST(AsyncSubscriberTest, LastReleaseOnItsOwnThreadStillDeliversEverything) {
  class Dropping : public Inner {
   public:
    std::shared_ptr<cLog> log;
    void OnLog(const std::shared_ptr<Object>& sender,
               const std::shared_ptr<eventArgsLog>& e) override {
      Inner::OnLog(sender, e);
      if (e->get_message().ToUtf8() == "10") log.reset();
    }
  };
  auto inner = std::make_shared<Dropping>();
  inner->Close();
  inner->log = PlainWriter();
  inner->log->add__event_log(std::make_shared<AsyncSubscriber>(inner, 1000)->Handler());
  Write(*inner->log, Numbers(0, 50));
  inner->Open();
  ASSERT_TRUE(inner->WaitTexts(50));
  for (int i = 0; i < 1000 && inner->flushed_at().empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(inner->texts(), Numbers(0, 50));
  EXPECT_EQ(inner->flushed_at(), std::vector<std::size_t>{50});
  // A new subscriber joins the thread that has ended.
  AsyncSubscriber next(std::make_shared<Inner>());
}

// Flush() asks for the wrapped subscriber's flush after the last record
// queued before it, even when every record has been delivered already.
TEST(AsyncSubscriberTest, FlushRunsTheWrappedFlushAfterTheLastRecord) {
  auto inner = std::make_shared<Inner>();
  auto async = std::make_shared<AsyncSubscriber>(inner);
  auto log = PlainWriter();
  log->add__event_log(async->Handler());
  Write(*log, Numbers(0, 10));
  ASSERT_TRUE(inner->WaitTexts(10));
  async->Flush();
  std::vector<std::string> expected = Numbers(0, 10);
  expected.push_back("flush");
  EXPECT_EQ(inner->events(), expected);
  log->remove__event_log(async->Handler());
}

// kBlock never drops: a queue of 4 filled while the wrapped subscriber is
// held makes the writer wait, and every record arrives.
TEST(AsyncSubscriberTest, BlockWaitsAndDropsNothing) {
  auto inner = std::make_shared<Inner>();
  inner->Close();
  auto async = std::make_shared<AsyncSubscriber>(inner, 4, OverflowPolicy::kBlock);
  auto log = PlainWriter();
  log->add__event_log(async->Handler());
  Write(*log, Numbers(0, 1));
  ASSERT_TRUE(inner->WaitEntered());
  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  std::thread writer([&] {
    Write(*log, Numbers(1, 40));
    finished.set_value();
  });
  EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);  // the queue is full: it waits
  inner->Open();
  EXPECT_EQ(done.wait_for(60s), std::future_status::ready);
  writer.join();
  async->Flush();
  EXPECT_EQ(async->get_dropped(), 0u);
  EXPECT_EQ(inner->texts(), Numbers(0, 40));
  log->remove__event_log(async->Handler());
}

TEST(AsyncSubscriberTest, DropNewestCountsWhatItDrops) {
  auto inner = std::make_shared<Inner>();
  inner->Close();
  auto async = std::make_shared<AsyncSubscriber>(inner, 4, OverflowPolicy::kDropNewest);
  auto log = PlainWriter();
  log->add__event_log(async->Handler());
  Write(*log, Numbers(0, 1));
  ASSERT_TRUE(inner->WaitEntered());  // the thread holds record 0; the queue is empty
  Write(*log, Numbers(1, 100));       // returns at once: nothing waits
  inner->Open();
  async->Flush();
  const std::vector<std::string> delivered = inner->texts();
  EXPECT_EQ(async->get_dropped() + delivered.size(), 100u);
  EXPECT_EQ(delivered, Numbers(0, 5));  // record 0, then the four that fitted
  log->remove__event_log(async->Handler());
}

TEST(AsyncSubscriberTest, ErrorOfTheWrappedSubscriberIsTracedAndDeliveryGoesOn) {
  TraceCapture trace;
  auto inner = std::make_shared<Inner>();
  auto async = std::make_shared<AsyncSubscriber>(inner);
  auto log = PlainWriter();
  log->add__event_log(async->Handler());
  Write(*log, {"1", "bad 2", "3", "bad 4", "5"});
  async->Flush();
  EXPECT_EQ(inner->texts(), (std::vector<std::string>{"1", "3", "5"}));
  EXPECT_EQ(async->get_failures(), 2u);
  const std::vector<std::string> lines = trace.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("inner refuses"), std::string::npos) << lines[0];
  log->remove__event_log(async->Handler());
}

TEST(AsyncSubscriberTest, RejectsWhatCannotWork) {
  EXPECT_THROW(AsyncSubscriber(nullptr), ArgumentNullException);
  EXPECT_THROW(AsyncSubscriber(std::make_shared<Inner>(), 0), ArgumentException);
  // More slots than any vector can hold: the queue cannot be had.
  EXPECT_THROW(AsyncSubscriber(std::make_shared<Inner>(), SIZE_MAX), OutOfMemoryException);
}

#if !defined(KORVANE_UNDER_SANITIZER)
// Every allocation the queue needs is made by the constructor, where its
// failure can be raised: the background thread allocates nothing, since a
// failure there could only end the process. Memory for the ring but not
// for twice it is left to a child process.
TEST(AsyncSubscriberDeathTest, QueueMemoryIsHadBeforeTheThreadStarts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [] {
    constexpr std::size_t kSlots = std::size_t{16} << 20;  // 256 MiB of slots
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    if (pages == 0) std::_Exit(2);
    const std::size_t ring = kSlots * sizeof(std::shared_ptr<int>);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + ring + ring / 2;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    try {
      AsyncSubscriber sub(std::make_shared<Inner>(), kSlots);
      std::this_thread::sleep_for(100ms);  // time for the thread to start
    } catch (const OutOfMemoryException&) {
      std::_Exit(0);
    }
    std::_Exit(1);  // twice the ring fitted after all: the test shows nothing
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}
#endif

// The wrapped subscriber needs the writer's subscriber-list lock, which the
// writing thread holds while it dispatches: with a full kBlock queue the
// writer waits for room only after it has let go of that lock.
TEST(AsyncSubscriberTest, BlockedWriterLetsTheWrappedSubscriberUnsubscribe) {
  class Unsubscribing : public Inner {
   public:
    std::shared_ptr<cLog> log;
    std::weak_ptr<AsyncSubscriber> async;
    int seen = 0;
    void OnLog(const std::shared_ptr<Object>& sender,
               const std::shared_ptr<eventArgsLog>& e) override {
      Inner::OnLog(sender, e);
      if (++seen == 5) {
        std::this_thread::sleep_for(50ms);  // the writer meets a full queue meanwhile
        if (auto a = async.lock()) log->remove__event_log(a->Handler());
      }
    }
  };
  auto inner = std::make_shared<Unsubscribing>();
  auto async = std::make_shared<AsyncSubscriber>(inner, 1, OverflowPolicy::kBlock);
  inner->log = PlainWriter();
  inner->async = async;
  inner->log->add__event_log(async->Handler());
  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  std::thread writer([&] {
    Write(*inner->log, Numbers(0, 50));
    finished.set_value();
  });
  FinishOrAbort(done, std::chrono::seconds(60), "deadlock");
  writer.join();
  async->Flush();
  const std::vector<std::string> texts = inner->texts();
  ASSERT_GE(texts.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 5), Numbers(0, 5));
  EXPECT_EQ(async->get_dropped(), 0u);
  inner->log.reset();
}

// Another subscriber of the writer calls Flush() during its dispatch while
// the wrapped subscriber writes to that writer (which needs its lock): the
// flush completes once the write has let go of its locks, before it returns.
TEST(AsyncSubscriberTest, FlushInsideADispatchWaitsAfterTheWritersLocks) {
  class Echoing : public Inner {
   public:
    std::weak_ptr<cLog> log;
    void OnLog(const std::shared_ptr<Object>& sender,
               const std::shared_ptr<eventArgsLog>& e) override {
      Inner::OnLog(sender, e);
      const std::string text = e->get_message().ToUtf8();
      if (text.rfind("echo", 0) == 0) return;
      if (auto l = log.lock()) l->write(1u, ("echo " + text).c_str());
    }
  };
  class Flushing : public LogSubscriber {
   public:
    std::weak_ptr<AsyncSubscriber> async;
    void OnLog(const std::shared_ptr<Object>&, const std::shared_ptr<eventArgsLog>& e) override {
      if (e->get_message().ToUtf8() != "flush") return;
      if (auto a = async.lock()) a->Flush();
    }
  };
  auto inner = std::make_shared<Echoing>();
  auto async = std::make_shared<AsyncSubscriber>(inner);
  auto flushing = std::make_shared<Flushing>();
  flushing->async = async;
  auto log = PlainWriter();
  inner->log = log;
  log->add__event_log(async->Handler());
  log->add__event_log(flushing->Handler());
  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  std::thread writer([&] {
    Write(*log, {"a", "flush"});
    finished.set_value();
  });
  FinishOrAbort(done, std::chrono::seconds(60), "deadlock");
  writer.join();
  const std::vector<std::string> events = inner->events();
  const auto flush = std::find(events.begin(), events.end(), "flush");
  ASSERT_NE(flush, events.end());
  EXPECT_NE(std::find(flush + 1, events.end(), "flush"), events.end())
      << "the wrapped subscriber was not flushed after the record \"flush\"";
  log->remove__event_log(async->Handler());
  log->remove__event_log(flushing->Handler());
}

#if defined(KORVANE_UNDER_SANITIZER)
constexpr int kRecordsPerThread = 10'000;
constexpr std::uint64_t kMaxSize = 100 * 1024;
#else
constexpr int kRecordsPerThread = 100'000;
constexpr std::uint64_t kMaxSize = 1024 * 1024;
#endif
constexpr int kThreads = 4;

TEST(AsyncSubscriberTest, ManyWritersIntoRotatingFilesLoseNothing) {
  TempFolder folder;
  const std::filesystem::path path = folder / "client.log";
  FileSubscriberOptions options;
  options.max_size = kMaxSize;
  options.max_files = 100;  // keeps every file of the run
  options.flush = FlushPolicy::kExplicit;
  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  std::thread run([&] {
    auto log = PlainWriter();
    auto async = std::make_shared<AsyncSubscriber>(std::make_shared<FileSubscriber>(path, options));
    log->add__event_log(async->Handler());
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&log, t] {
        for (int i = 0; i < kRecordsPerThread; ++i) {
          const std::string text = "writer " + std::to_string(t) + " record " + std::to_string(i);
          log->write(1u, text.c_str());
        }
      });
    }
    for (std::thread& w : writers) w.join();
    log->remove__event_log(async->Handler());
    async.reset();  // delivers everything, flushes the file, joins
    finished.set_value();
  });
  FinishOrAbort(done, std::chrono::seconds(240), "deadlock");
  run.join();

  // Oldest file first: path.N ... path.1, path.
  std::vector<std::filesystem::path> files;
  for (unsigned n = 1; std::filesystem::exists(path.string() + "." + std::to_string(n)); ++n) {
    files.insert(files.begin(), path.string() + "." + std::to_string(n));
  }
  files.push_back(path);
  ASSERT_GT(files.size(), 2u);
  std::vector<int> next(static_cast<std::size_t>(kThreads), 0);
  int malformed = 0;
  for (const auto& file : files) {
    const std::string text = ReadFile(file);
    EXPECT_LE(text.size(), kMaxSize) << file;
    EXPECT_TRUE(text.empty() || text.back() == '\n') << file;
    for (const std::string& line : Lines(text)) {
      int t = -1;
      int i = -1;
      char tail = 0;
      if (std::sscanf(line.c_str(), "writer %d record %d%c", &t, &i, &tail) != 2 || t < 0 ||
          t >= kThreads) {
        ++malformed;
        continue;
      }
      EXPECT_EQ(i, next[static_cast<std::size_t>(t)])
          << "writer " << t << " out of order in " << file;
      next[static_cast<std::size_t>(t)] = i + 1;
    }
  }
  EXPECT_EQ(malformed, 0);
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(next[static_cast<std::size_t>(t)], kRecordsPerThread) << "writer " << t;
}

}  // namespace
}  // namespace Korvane
