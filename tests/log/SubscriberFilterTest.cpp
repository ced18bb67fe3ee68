// The category bits a record carries, each ready-made subscriber's mask,
// the asynchronous subscriber's test before queueing, and flushing on bits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CollectingSubscriber.h"
#include "Korvane/Log.h"
#include "Korvane/LogFormat.h"
#include "Korvane/SubscriberWrappers.h"
#include "Korvane/Subscribers.h"
#include "SubscriberTestSupport.h"

namespace Korvane {
namespace {

using testing::CollectingSubscriber;
using testing::Lines;
using testing::ReadFile;
using testing::TempFolder;
using namespace std::chrono_literals;

// The two bits don't overlap, so a mask of one refuses a record that carries just the other. The
// refusal tests below rest on that.
constexpr std::uint32_t kInfo = 0x1;
constexpr std::uint32_t kError = 0x4;

// The writer's own mask lets every bit through, so what a test sees refused was refused by a
// subscriber. With the time switched off, a collected text equals the text written.
std::shared_ptr<cLog> AllBitsWriter() { return std::make_shared<cLog>(kAllCategories, false); }

// --- the record's bits ---------------------------------------------------------

TEST(RecordFlagsTest, EveryWriteFormGivesItsBitsToTheRecord) {
  auto log = AllBitsWriter();
  auto sink = std::make_shared<CollectingSubscriber>();
  log->add__event_log(sink->Handler());
  const String text(u"text");
  // Each entry forwards its bits through a different form of the call, so one form that lost or
  // altered them would show up. A new form needs one more line here.
  const std::vector<std::function<void(std::uint32_t)>> forms = {
      [&](std::uint32_t bits) { log->write(bits, 1, text); },
      [&](std::uint32_t bits) { log->write(bits, 1, u"literal"); },
      [&](std::uint32_t bits) { log->write(bits, 1, "native"); },
      [&](std::uint32_t bits) { log->writeString(bits, 1, "converted"); },
      [&](std::uint32_t bits) { log->write(bits, 1, "{} formatted", 1); },
  };
  // Several bits at once, and the top bit: the bits are kept as passed.
  const std::uint32_t bits[] = {0x1, 0x6, 0x80000000u, kAllCategories};
  // Filled in the order of the calls, 5 forms by 4 values making 20 entries. Comparing whole
  // vectors also catches a record that is missing, doubled or out of order, not just wrong bits.
  std::vector<std::uint32_t> expected;
  for (const auto& form : forms) {
    for (std::uint32_t b : bits) {
      form(b);
      expected.push_back(b);
    }
  }
  std::vector<std::uint32_t> got;
  for (const auto& line : sink->lines()) got.push_back(line.bits);
  EXPECT_EQ(got, expected);
  log->remove__event_log(sink->Handler());
}

// Zero is more than a default here: AlwaysTakesARecordWithoutBits shows that no mask refuses such
// a record. A stray bit from one of these constructors would let a mask filter out a host's
// record.
TEST(RecordFlagsTest, HostMadeRecordsHaveNoBitsUntilSet) {
  eventArgsLog plain;
  eventArgsLog with_text(String(u"x"));
  eventArgsLog with_code(3, String(u"x"));
  EXPECT_EQ(plain.get_flags(), 0u);
  EXPECT_EQ(with_text.get_flags(), 0u);
  EXPECT_EQ(with_code.get_flags(), 0u);
  with_code.set_flags(0x30);
  EXPECT_EQ(with_code.get_flags(), 0x30u);
  EXPECT_EQ(with_code.get_code(), 3);  // nothing else changes
}

// --- the mask of every ready-made subscriber -------------------------------------

// One subscriber under test, made with a mask, and a count of the records
// it has passed on to where it writes.
class Probe {
 public:
  virtual ~Probe() = default;
  // Returns the same subscriber at each call. The tests ask again for it to change its mask and to
  // unsubscribe it.
  virtual std::shared_ptr<LogSubscriber> subscriber() = 0;
  // The total since the probe was made. May drain or flush to find it, so call it after the writes
  // it should count.
  virtual std::size_t Taken() = 0;
};

class StreamProbe : public Probe {
 public:
  // The write end stays open for the probe's whole life, so a read never meets end of file.
  // O_NONBLOCK makes a read on the empty pipe fail instead of hanging the test.
  explicit StreamProbe(std::uint32_t mask) {
    if (::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    sub_ = std::make_shared<StreamSubscriber>(fds_[1]);
    sub_->set_mask(mask);
  }
  ~StreamProbe() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  std::shared_ptr<LogSubscriber> subscriber() override { return sub_; }
  std::size_t Taken() override {
    char buffer[4096];
    // Ends when read returns -1 because the pipe is empty for now.
    for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) {
      bytes_.append(buffer, static_cast<std::size_t>(n));
    }
    // Counts over bytes_, which keeps what earlier calls drained, so a second call doesn't forget
    // the lines already read.
    return Lines(bytes_).size();
  }

 private:
  int fds_[2] = {-1, -1};
  std::shared_ptr<StreamSubscriber> sub_;
  std::string bytes_;
};

class FileProbe : public Probe {
 public:
  explicit FileProbe(std::uint32_t mask) {
    FileSubscriberOptions options;
    options.mask = mask;
    // The mask goes in through the options here, where StreamProbe uses set_mask, so both ways of
    // giving one are tested.
    sub_ = std::make_shared<FileSubscriber>(folder_ / "probe.log", options);
  }
  std::shared_ptr<LogSubscriber> subscriber() override { return sub_; }
  // Nothing is flushed first: the count relies on the default options having put a line in the
  // file by the time the write returns.
  std::size_t Taken() override { return Lines(ReadFile(folder_ / "probe.log")).size(); }

 private:
  // Declared before sub_ so that it outlives it: members are destroyed in reverse order, and the
  // subscriber goes while its folder still exists.
  TempFolder folder_;
  std::shared_ptr<FileSubscriber> sub_;
};

// A wrapper in front of a collecting subscriber that takes everything.
class WrapperProbe : public Probe {
 public:
  using Make = std::function<std::shared_ptr<LogSubscriber>(std::shared_ptr<LogSubscriber> inner,
                                                            std::uint32_t mask)>;
  WrapperProbe(const Make& make, std::uint32_t mask)
      : inner_(std::make_shared<CollectingSubscriber>()), sub_(make(inner_, mask)) {}
  std::shared_ptr<LogSubscriber> subscriber() override { return sub_; }
  std::size_t Taken() override {
    // A wrapper may still hold records, as the asynchronous one does until its thread has passed
    // them on. Without the flush the count could be too low.
    sub_->Flush();
    return inner_->lines().size();
  }

 private:
  // Must stay declared before sub_. Members are initialized in declaration order, and make(inner_,
  // mask) would otherwise read inner_ before it is constructed.
  std::shared_ptr<CollectingSubscriber> inner_;
  std::shared_ptr<LogSubscriber> sub_;
};

struct Kind {
  // Ends up as the suffix of the test's name, so it must be unique among the kinds and hold only
  // characters GoogleTest accepts there, with no spaces or hyphens.
  const char* name;
  // Builds a new probe at each call, so a count starts at zero and no mask carries over from an
  // earlier row.
  std::function<std::unique_ptr<Probe>(std::uint32_t mask)> make;
};

const Kind kKinds[] = {
    {"Stream", [](std::uint32_t mask) { return std::make_unique<StreamProbe>(mask); }},
    {"File", [](std::uint32_t mask) { return std::make_unique<FileProbe>(mask); }},
    {"Async",
     [](std::uint32_t mask) {
       // Two steps: the outer lambda hands WrapperProbe a factory along with the mask, and
       // WrapperProbe calls the factory with its own collecting subscriber and that same mask as
       // m.
       return std::make_unique<WrapperProbe>(
           [](std::shared_ptr<LogSubscriber> inner, std::uint32_t m) {
             AsyncSubscriberOptions options;
             options.mask = m;
             return std::make_shared<AsyncSubscriber>(std::move(inner), options);
           },
           mask);
     }},
    {"Tee",
     [](std::uint32_t mask) {
       return std::make_unique<WrapperProbe>(
           [](std::shared_ptr<LogSubscriber> inner, std::uint32_t m) {
             auto tee = std::make_shared<Tee>(std::move(inner));
             tee->set_mask(m);
             return tee;
           },
           mask);
     }},
    {"Summarizing",
     [](std::uint32_t mask) {
       return std::make_unique<WrapperProbe>(
           [](std::shared_ptr<LogSubscriber> inner, std::uint32_t m) {
             SummarizingSubscriberOptions options;
             options.mask = m;
             return std::make_shared<SummarizingSubscriber>(std::move(inner), options);
           },
           mask);
     }},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Kind's namespace. Without
// it a failure would print the raw bytes of the struct.
void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

struct FilterRow {
  // Not zero in any row: a record without bits is taken whatever the mask, which has its own test.
  std::uint32_t write_bits;
  std::uint32_t mask;
  // True when write_bits & mask is not zero: 0x3 & 0x2 is 0x2, taken; 0x6 & 0x9 is 0, refused.
  bool taken;
};

const FilterRow kFilterRows[] = {
    {0x1, kAllCategories, true},  // the default mask
    {0x1, 0x1, true},
    {0x1, 0x2, false},
    {0x3, 0x2, true},  // any one bit is enough, as for the writer's mask
    {0x6, 0x9, false},
    {0x80000000u, 0x80000000u, true},  // the top bit
    {kAllCategories, 0, false},        // mask 0 refuses every written record
};

class SubscriberMaskTest : public ::testing::TestWithParam<Kind> {};

TEST_P(SubscriberMaskTest, TakesARecordWhoseBitsMeetItsMask) {
  for (const FilterRow& row : kFilterRows) {
    SCOPED_TRACE(::testing::Message()
                 << std::hex << "bits 0x" << row.write_bits << " mask 0x" << row.mask);
    auto probe = GetParam().make(row.mask);
    EXPECT_EQ(probe->subscriber()->get_mask(), row.mask);
    auto log = AllBitsWriter();
    log->add__event_log(probe->subscriber()->Handler());
    log->write(row.write_bits, 1, u"line");
    log->remove__event_log(probe->subscriber()->Handler());
    EXPECT_EQ(probe->Taken(), row.taken ? 1u : 0u);
  }
}

TEST_P(SubscriberMaskTest, AlwaysTakesARecordWithoutBits) {
  // Mask 0 is the telling case: a bare test of bits & mask gives 0 for this record under any mask,
  // so a subscriber has to let zero bits through separately.
  for (const std::uint32_t mask : {kAllCategories, 0x2u, 0u}) {
    auto probe = GetParam().make(mask);
    // Handed straight to OnLog, with no writer and no sender, because a write would stamp its own
    // bits on the record.
    probe->subscriber()->OnLog(nullptr, std::make_shared<eventArgsLog>(7, String(u"host")));
    EXPECT_EQ(probe->Taken(), 1u) << "mask " << mask;
  }
}

TEST_P(SubscriberMaskTest, AChangedMaskAppliesToTheNextRecord) {
  auto probe = GetParam().make(kAllCategories);
  auto log = AllBitsWriter();
  log->add__event_log(probe->subscriber()->Handler());
  log->write(0x2, 1, u"taken");
  // Of the three writes, 0x2 passes the full mask, 0x2 fails against 0x1, and 0x1 passes, which
  // makes 2. A mask read just once, on subscribing, would let through 3.
  probe->subscriber()->set_mask(0x1);
  log->write(0x2, 1, u"refused");
  log->write(0x1, 1, u"taken again");
  log->remove__event_log(probe->subscriber()->Handler());
  EXPECT_EQ(probe->Taken(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SubscriberMaskTest, ::testing::ValuesIn(kKinds),
                         [](const auto& kind) { return std::string(kind.param.name); });

// --- a write no subscriber takes makes no record -----------------------------------

// Counts how often the writer asks for its text: once per record composed.
class CountingOwner : public Object {
 public:
  [[nodiscard]] String ToString() const override {
    ++texts;
    return u"owner";
  }
  // Mutable because ToString is const. A plain int will do while one thread writes; an owner
  // shared by several writing threads would need an atomic.
  mutable int texts = 0;
};

// Refuses by its mask before any work (as CollectingSubscriber does), and
// says so.
class RefusingFirst final : public CollectingSubscriber {
 public:
  // A promise to the writer, which may then skip making the record and calling OnLog at all.
  // Return true only if OnLog does nothing whatever with a record its mask refuses.
  [[nodiscard]] bool RefusesFirst() const noexcept override { return true; }
};

// A plain function has no mask for the writer to consult, so its presence in the list forces the
// record to be made.
void Ignore(const std::shared_ptr<Object>&, const std::shared_ptr<eventArgsLog>&) {}

struct SkipRow {
  const char* name;
  // Subscribes what the row names; `keep` holds it for the row.
  std::function<void(cLog& log, std::vector<std::shared_ptr<LogSubscriber>>& keep)> subscribe;
  bool composed;  // a record is made (the owner's text asked for)
};

std::shared_ptr<LogSubscriber> Refusing(int fd) {
  // Refuses just the kInfo writes; a kError write is still taken, which the last step of each row
  // uses. The descriptor stays the caller's to close.
  return std::make_shared<StreamSubscriber>(fd, false, kError);
}

TEST(NoneTakesTest, AWriteEverySubscriberRefusesMakesNoRecordAndCountsAsBefore) {
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  using Keep = std::vector<std::shared_ptr<LogSubscriber>>;
  const auto add = [](cLog& log, Keep& keep, std::shared_ptr<LogSubscriber> s) {
    // Must come before the move, which leaves s empty.
    log.add__event_log(s->Handler());
    keep.push_back(std::move(s));
  };
  const SkipRow rows[] = {
      {"no subscriber", [](cLog&, Keep&) {}, true},  // as before the masks came
      {"one refusing", [&](cLog& log, Keep& keep) { add(log, keep, Refusing(null_fd)); }, false},
      {"a stream and a tee, both refusing",
       [&](cLog& log, Keep& keep) {
         // The inner subscriber would take everything, so a skipped record is due to the tee's own
         // mask alone.
         auto tee = std::make_shared<Tee>(std::make_shared<CollectingSubscriber>());
         tee->set_mask(kError);
         add(log, keep, Refusing(null_fd));
         add(log, keep, tee);
       },
       false},
      {"one of its own that says it refuses first",
       [&](cLog& log, Keep& keep) {
         auto own = std::make_shared<RefusingFirst>();
         own->set_mask(kError);
         add(log, keep, own);
       },
       false},
      {"refusing, then taking",
       [&](cLog& log, Keep& keep) {
         add(log, keep, Refusing(null_fd));
         add(log, keep, std::make_shared<StreamSubscriber>(null_fd, false, kInfo));
       },
       true},
      {"refusing, then a plain callback",
       [&](cLog& log, Keep& keep) {
         add(log, keep, Refusing(null_fd));
         log.add__event_log(eventHandlerLog(&Ignore));
       },
       true},
      {"refusing, subscribed weakly",
       [&](cLog& log, Keep& keep) {
         auto s = Refusing(null_fd);
         // The same kind of stream as in the row with one refusing, but bound weakly: now the
         // record is made, and the refusal comes only when OnLog runs.
         log.add__event_log(eventHandlerLog::Weak(s, &LogSubscriber::OnLog));
         keep.push_back(std::move(s));
       },
       true},
      {"one of its own that does not say so",
       [&](cLog& log, Keep& keep) {
         // Behaves like RefusingFirst but keeps the default answer, so the writer can't tell that
         // the record would be refused and has to make it.
         auto own = std::make_shared<CollectingSubscriber>();
         own->set_mask(kError);
         add(log, keep, own);
       },
       true},
  };
  for (const SkipRow& row : rows) {
    SCOPED_TRACE(row.name);
    for (const bool with_time : {true, false}) {
      // Its mask holds both bits, so the writer itself turns nothing away. A new writer and owner
      // for each pass start the text count from zero.
      auto log = std::make_shared<cLog>(kInfo | kError, with_time);
      auto owner = std::make_shared<CountingOwner>();
      log->set_owner(owner);
      Keep keep;
      row.subscribe(*log, keep);
      // The returned length must not reveal whether a record was made. The time adds 24 in either
      // case: 3 + 24 is 27 here, and 5 + 24 is 29 for "taken" below.
      EXPECT_EQ(log->write(kInfo, 1, u"abc"), with_time ? 27 : 3);
      EXPECT_EQ(log->write(kInfo, 1, "abcd"), 4);
      EXPECT_EQ(owner->texts, row.composed ? 2 : 0);
      // What the subscribers take is still made.
      EXPECT_EQ(log->write(kError, 1, u"taken"), with_time ? 29 : 5);
      // One more than before in each row, 0 + 1 or 2 + 1: skipping the refused writes must not
      // make the writer skip the next one that is wanted.
      EXPECT_EQ(owner->texts, row.composed ? 3 : 1);
    }
  }
  ::close(null_fd);
}

// Writes refused and taken while masks change and ready-made subscribers come
// and go on other threads: every write a mask takes still reaches it (and,
// under ThreadSanitizer, the masks and the list are read without a race).
TEST(NoneTakesTest, RefusalsStayRightWhileMasksAndTheListChange) {
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  constexpr int kWrites = 1000;
  constexpr int kChanges = 300;
  auto log = std::make_shared<cLog>(kInfo | kError, false);
  auto lasting = std::make_shared<RefusingFirst>();
  lasting->set_mask(kError);
  log->add__event_log(lasting->Handler());
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kChanges; ++i) {
      // Takes what `lasting` may refuse and refuses what it always takes.
      auto passing = std::make_shared<StreamSubscriber>(null_fd, false, kInfo);
      log->add__event_log(passing->Handler());
      log->remove__event_log(passing->Handler());
    }
  });
  threads.emplace_back([&] {
    // kError is in both values, so no error write may be lost whatever the timing. Only kInfo
    // comes and goes.
    for (int i = 0; i < kChanges; ++i) lasting->set_mask(i % 2 == 0 ? kError | kInfo : kError);
  });
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kWrites; ++i) {
        log->write(kInfo, 1, u"info");
        log->write(kError, 2, u"error");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::size_t errors = 0;
  std::size_t infos = 0;
  for (const auto& line : lasting->lines()) {
    if (line.text == "error" && line.bits == kError) {
      ++errors;
    } else {
      // Text and bits must agree, so a record that mixed one write's text with another's bits
      // fails here.
      ASSERT_EQ(line.text, "info");
      ASSERT_EQ(line.bits, kInfo);
      ++infos;
    }
  }
  EXPECT_EQ(errors, 2u * kWrites);
  // How many info writes got in depends on timing, and even 0 is right. More than the 2000 written
  // would mean that some arrived twice.
  EXPECT_LE(infos, 2u * kWrites);
  log->remove__event_log(lasting->Handler());
  ::close(null_fd);
}

// --- the asynchronous subscriber tests before it queues ----------------------------

// Holds the background thread inside its first record until opened.
class GatedSubscriber : public LogSubscriber, public testing::Gate {
 public:
  GatedSubscriber() : Gate(false) {}
  void OnLog(const std::shared_ptr<Object>&, const std::shared_ptr<eventArgsLog>& e) override {
    // Waits before taking the lock; waiting with mutex_ held would block texts() for as long as
    // the gate is closed.
    Pass();
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(e->get_message().ToUtf8());
  }
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

TEST(AsyncSubscriberMaskTest, ARefusedRecordIsNeverQueued) {
  auto inner = std::make_shared<GatedSubscriber>();
  AsyncSubscriberOptions options;
  options.capacity = 1;
  options.policy = OverflowPolicy::kDropNewest;
  options.mask = kError;
  auto async = std::make_shared<AsyncSubscriber>(inner, options);
  auto log = AllBitsWriter();
  log->add__event_log(async->Handler());
  log->write(kError, 1, u"first");  // taken by the thread, which waits at the gate
  // Needed before the next write: until the thread has taken "first" off the queue, that record
  // fills the only slot and "second" would be dropped in its place.
  ASSERT_TRUE(inner->WaitEntered());
  log->write(kError, 1, u"second");  // fills the one slot
  // Were the mask tested after queueing, these would meet the full queue and be counted as
  // dropped, 100 of them.
  for (int i = 0; i < 100; ++i) log->write(kInfo, 1, u"refused");
  EXPECT_EQ(async->get_dropped(), 0u);  // the refused ones took no slot
  log->write(kError, 1, u"third");      // the queue is full: dropped
  EXPECT_EQ(async->get_dropped(), 1u);
  // Must precede the flush, which waits for the queued records; with the gate closed the thread
  // could not finish them.
  inner->Open();
  async->Flush();
  EXPECT_EQ(inner->texts(), (std::vector<std::string>{"first", "second"}));
  log->remove__event_log(async->Handler());
}

TEST(AsyncSubscriberMaskTest, TheOldConstructorStillTakesEverything) {
  auto inner = std::make_shared<CollectingSubscriber>();
  auto async = std::make_shared<AsyncSubscriber>(inner, 4, OverflowPolicy::kBlock);
  EXPECT_EQ(async->get_mask(), kAllCategories);
  auto log = AllBitsWriter();
  log->add__event_log(async->Handler());
  // A bit outside kInfo and kError, to show that this constructor, which has no mask argument,
  // doesn't favour the usual categories.
  log->write(0x40, 1, u"any");
  async->Flush();
  EXPECT_EQ(inner->texts(), (std::vector<std::string>{"any"}));
  log->remove__event_log(async->Handler());
}

// --- flushing on bits ----------------------------------------------------------------

TEST(FlushOnTest, AFileWritesARecordWithTheBitsBeforeTheWriteReturns) {
  struct Row {
    std::uint32_t flush_on;
    std::uint32_t bits;
    bool in_file;
  };
  const Row rows[] = {
      {kError, kError, true},
      {kError | 0x8, 0x8 | kInfo, true},  // any one bit
      {kError, kInfo, false},             // kExplicit keeps it
      {0, kError, false},                 // the default: none
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "flush_on " << row.flush_on << " bits " << row.bits);
    TempFolder folder;
    FileSubscriberOptions options;
    options.flush = FlushPolicy::kExplicit;
    options.flush_on = row.flush_on;
    auto file = std::make_shared<FileSubscriber>(folder / "f.log", options);
    auto log = AllBitsWriter();
    log->add__event_log(file->Handler());
    // Has no bit of any flushing row, so it stays in the buffer. In the second row 0x1 & 0xC is 0,
    // then "flagged" gives 0x9 & 0xC = 0x8 and takes both lines to the file.
    log->write(kInfo, 1, u"before");
    log->write(row.bits, 1, u"flagged");
    const std::vector<std::string> expected =
        row.in_file ? std::vector<std::string>{"before", "flagged"} : std::vector<std::string>{};
    // Read while the subscriber is still alive and with no call to Flush, so only flush_on can
    // have brought the lines here.
    EXPECT_EQ(Lines(ReadFile(folder / "f.log")), expected);  // what waited goes first
    log->remove__event_log(file->Handler());
  }
}

// Polls for at most 10 s, without flushing anything.
bool FileSoonHolds(const std::filesystem::path& path, const std::vector<std::string>& lines) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    // A read that catches the file half written simply doesn't match and is tried again, so only a
    // lasting difference uses up the time limit.
    if (Lines(ReadFile(path)) == lines) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(FlushOnTest, AnAsyncSubscriberFlushesItsInnerAfterARecordWithTheBits) {
  TempFolder folder;
  FileSubscriberOptions file_options;
  file_options.flush = FlushPolicy::kExplicit;  // the file alone would keep both lines
  auto file = std::make_shared<FileSubscriber>(folder / "a.log", file_options);
  AsyncSubscriberOptions options;
  // Set on the wrapper alone. The file's own flush_on keeps its default of none, so the file can't
  // be what flushes.
  options.flush_on = kError;
  auto async = std::make_shared<AsyncSubscriber>(file, options);
  auto log = AllBitsWriter();
  log->add__event_log(async->Handler());
  log->write(kInfo, 1, u"before");
  log->write(kError, 1, u"error");
  // Polls because the writing is done on another thread. Calling async->Flush() here would hide a
  // flush_on that did nothing.
  EXPECT_TRUE(FileSoonHolds(folder / "a.log", {"before", "error"}));
  log->remove__event_log(async->Handler());
}

}  // namespace
}  // namespace Korvane
