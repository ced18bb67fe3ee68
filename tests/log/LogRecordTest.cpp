/*
 * Checks the value types a log write depends on: the bit mask that selects categories, the record
 * handed to subscribers, and the callback that receives it. The mask is driven through
 * single-threaded sequences and then by several threads at once. Records are built and changed
 * directly, with no writer involved, to pin down their defaults, their time stamp and their
 * refusal of a null message. Callbacks are compared for equality and then invoked by hand, with a
 * listener object and a free function storing what they were given so the tests can inspect it.
 */
#include "Korvane/LogRecord.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "Korvane/runtime/Exception.h"

namespace Korvane {
namespace {

// --- cFlag ---------------------------------------------------------------

TEST(cFlagTest, OperationsReturnAndLeaveTheNewBits) {
  enum class Op { kSet, kClear, kFlags };
  // `b` matters only for kSet, where it holds the bits to clear; the other operations take `a`
  // alone. `returned` and `after` are separate columns so that a call returning the old bits would
  // fail.
  struct Step {
    Op op;
    std::uint32_t a, b;
    std::uint32_t returned, after;
  };
  // One mask through a sequence of operations; each row starts where the
  // previous one left it.
  const Step steps[] = {
      {Op::kSet, 0x5, 0x4, 0x1, 0x1},  // a bit named in both ends up cleared
      {Op::kSet, 0x6, 0x0, 0x7, 0x7},
      {Op::kSet, 0x8, 0x3, 0xC, 0xC},  // set and clear in one update
      {Op::kClear, 0x4, 0, 0x8, 0x8},
      {Op::kClear, 0x1, 0, 0x8, 0x8},  // clearing a clear bit changes nothing
      {Op::kFlags, 0xF0F0F0F0u, 0, 0xF0F0F0F0u, 0xF0F0F0F0u},
      {Op::kSet, 0, 0, 0xF0F0F0F0u, 0xF0F0F0F0u},
      {Op::kClear, 0xFFFFFFFFu, 0, 0, 0},
      {Op::kSet, 0x80000000u, 0, 0x80000000u, 0x80000000u},
  };
  cFlag mask;
  EXPECT_EQ(mask.flags(), 0u);
  // Row order matters, because the mask is not reset between rows. The third row starts from 0x7:
  // adding 0x8 gives 0xF, and clearing 0x3 leaves 0xC.
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << "a=" << std::hex << s.a << " b=" << s.b);
    std::uint32_t returned = 0;
    switch (s.op) {
      case Op::kSet:
        returned = mask.set(s.a, s.b);
        break;
      case Op::kClear:
        returned = mask.clear(s.a);
        break;
      case Op::kFlags:
        returned = mask.flags(s.a);
        break;
    }
    EXPECT_EQ(returned, s.returned);
    EXPECT_EQ(mask.flags(), s.after);
  }
}

TEST(cFlagTest, IsSetMeansAnyOfTheBits) {
  cFlag mask;
  mask.flags(0x1);
  EXPECT_TRUE(mask.isSet(0x3));
  EXPECT_TRUE(mask.isSet(0x1));
  EXPECT_FALSE(mask.isSet(0x2));
  // Zero names no bit, so the answer is false whatever the mask holds, even with every bit set as
  // below.
  EXPECT_FALSE(mask.isSet(0));
  mask.flags(0xFFFFFFFFu);
  EXPECT_FALSE(mask.isSet(0));
}

TEST(cFlagTest, ConcurrentUpdatesAreNeverLost) {
  // Each thread flips its own bits many times; a lost update would leave a
  // bit in the wrong state at the end.
  constexpr int kFlippers = 4;
  cFlag mask;
  std::vector<std::thread> threads;
  for (int t = 0; t < kFlippers; ++t) {
    threads.emplace_back([&mask, t] {
      // Thread t owns bits t and t + 8, so no two threads touch the same bit, yet all of them
      // update the same word. Each round ends with both bits clear, and the set after the loop
      // leaves both on. Four threads therefore end with bits 0-3 and 8-11, which is 0x0F0F.
      const std::uint32_t mine = 1u << t, other = 1u << (t + 8);
      for (int i = 0; i < 2000; ++i) {
        mask.set(mine, 0);
        mask.set(other, mine);
        mask.clear(other);
      }
      mask.set(mine | other, 0);
    });
  }
  // The threads hold `mask` by reference, so they must finish before it is read or destroyed.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mask.flags(), 0x0F0Fu);
}

// --- eventArgsLog --------------------------------------------------------

TEST(eventArgsLogTest, ConstructorsSetTimeCodeAndMessage) {
  // Rounded down because a stamp kept in whole milliseconds can be earlier than a finer clock
  // reading taken just before it. A reading of 5.0007 s would otherwise exceed a stamp of 5.000 s.
  const auto before = std::chrono::floor<std::chrono::milliseconds>(DateTime::Clock::now());
  const eventArgsLog plain;
  const eventArgsLog with_message(String(u"m"));
  const eventArgsLog with_code(-7, String(u"c"));
  const auto after = DateTime::Clock::now();

  EXPECT_EQ(plain.get_code(), 0);
  EXPECT_EQ(plain.get_message(), String(u""));
  EXPECT_FALSE(plain.get_message().IsNull());
  EXPECT_EQ(with_message.get_code(), 0);
  EXPECT_EQ(with_message.get_message(), String(u"m"));
  EXPECT_EQ(with_code.get_code(), -7);
  EXPECT_EQ(with_code.get_message(), String(u"c"));
  for (const eventArgsLog* r : {&plain, &with_message, &with_code}) {
    EXPECT_GE(r->get_timestamp().Time(), before);
    EXPECT_LE(r->get_timestamp().Time(), after);
  }
}

TEST(eventArgsLogTest, AbsentMessageIsRefused) {
  // The braces are needed: with parentheses this statement would declare a function named String
  // and construct nothing.
  EXPECT_THROW(eventArgsLog{String()}, ArgumentNullException);
  EXPECT_THROW(eventArgsLog(3, String()), ArgumentNullException);

  eventArgsLog record(1, String(u"kept"));
  EXPECT_THROW(record.set_message(String()), ArgumentNullException);
  // The refused call must leave the earlier message in place.
  EXPECT_EQ(record.get_message(), String(u"kept"));
  record.set_message(u"");
  EXPECT_EQ(record.get_message(), String(u""));
}

TEST(eventArgsLogTest, SettersStoreAnyValue) {
  eventArgsLog record;
  const DateTime epoch;  // the Unix epoch
  record.set_timestamp(epoch);
  EXPECT_EQ(record.get_timestamp(), epoch);
  const DateTime later(DateTime::Clock::time_point(std::chrono::milliseconds(1'700'000'000'123)));
  record.set_timestamp(later);
  EXPECT_EQ(record.get_timestamp(), later);
  // The stamp is 1,700,000,000 whole seconds plus 123 ms, so the millisecond part is 123.
  EXPECT_EQ(record.get_timestamp().Millisecond(), 123);
  record.set_code(INT32_MIN);
  EXPECT_EQ(record.get_code(), INT32_MIN);
  record.set_message(u"new");
  EXPECT_EQ(record.get_message(), String(u"new"));
}

// --- eventHandlerLog -----------------------------------------------------

struct Listener : Object {
  void OnLog(const std::shared_ptr<Object>& sender, const std::shared_ptr<eventArgsLog>& e) {
    last_sender = sender;
    last = e;
  }
  // Has the signature of OnLog, so the two callbacks on one target differ only in the operation.
  void Other(const std::shared_ptr<Object>&, const std::shared_ptr<eventArgsLog>&) {}
  std::shared_ptr<Object> last_sender;
  std::shared_ptr<eventArgsLog> last;
};

// A free function has no target object to store into, hence a global. The test that uses it resets
// it, or the record would live on until the program ends.
std::shared_ptr<eventArgsLog> g_free_last;
void FreeOnLog(const std::shared_ptr<Object>&, const std::shared_ptr<eventArgsLog>& e) {
  g_free_last = e;
}

TEST(eventHandlerLogTest, IsASealedCallbackComparedByTargetAndOperation) {
  static_assert(std::is_final_v<eventHandlerLog>);
  auto a = std::make_shared<Listener>();
  auto b = std::make_shared<Listener>();
  EXPECT_EQ(eventHandlerLog(a, &Listener::OnLog), eventHandlerLog(a, &Listener::OnLog));
  EXPECT_NE(eventHandlerLog(a, &Listener::OnLog), eventHandlerLog(b, &Listener::OnLog));
  EXPECT_NE(eventHandlerLog(a, &Listener::OnLog), eventHandlerLog(a, &Listener::Other));
  EXPECT_EQ(eventHandlerLog(&FreeOnLog), eventHandlerLog(&FreeOnLog));
  EXPECT_TRUE(eventHandlerLog().IsNull());
  // A null target makes the whole callback null, even though an operation is given.
  EXPECT_TRUE(eventHandlerLog(std::shared_ptr<Listener>(), &Listener::OnLog).IsNull());
}

TEST(eventHandlerLogTest, PassesSenderAndRecordAndKeepsItsTarget) {
  std::weak_ptr<Listener> watch;
  eventHandlerLog handler;
  {
    // `target` is the only owner outside the callback, so once this block ends the listener
    // survives only if `handler` owns it.
    auto target = std::make_shared<Listener>();
    watch = target;
    handler = eventHandlerLog(target, &Listener::OnLog);
  }
  ASSERT_FALSE(watch.expired());  // the callback keeps its target alive
  auto sender = std::make_shared<Object>();
  auto record = std::make_shared<eventArgsLog>(2, String(u"x"));
  handler(sender, record);
  EXPECT_EQ(watch.lock()->last_sender, sender);
  EXPECT_EQ(watch.lock()->last, record);

  const eventHandlerLog free_handler(&FreeOnLog);
  free_handler(sender, record);
  EXPECT_EQ(g_free_last, record);
  g_free_last.reset();
}

}  // namespace
}  // namespace Korvane
