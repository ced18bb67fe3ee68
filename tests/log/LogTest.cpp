#include "Korvane/Log.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "AllocationCounter.h"
#include "RecordingSubscriber.h"
#include "Sanitizers.h"
#include "TraceCapture.h"

namespace Korvane {
namespace {

using testing::AllocationScope;
using testing::FailAllocations;
using testing::NamedOwner;
using testing::RecordingSubscriber;
using testing::ThrowingOwner;
using testing::TraceCapture;

constexpr std::size_t kPrefix = 24;
const char* const kHandlerLine = "EXCEPTION in external cLog event handler";

// "YYYY/MM/DD hh:mm:ss" of a time stamp.
std::string Seconds(const DateTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", t.Year(), t.Month(), t.Day(),
                t.Hour(), t.Minute(), t.Second());
  return buf;
}

// The prefix has the 24-character shape and names the second of the record
// (or the one before, when the clock crossed a second between the two).
void ExpectTimePrefix(const std::string& prefix, const eventArgsLog& record) {
  // '9' stands for any digit; every other character must match itself.
  constexpr std::string_view kShape = "9999/99/99 99:99:99 999 ";
  bool shaped = prefix.size() == kShape.size();
  for (std::size_t i = 0; shaped && i < kShape.size(); ++i) {
    shaped = kShape[i] == '9' ? (prefix[i] >= '0' && prefix[i] <= '9') : prefix[i] == kShape[i];
  }
  ASSERT_TRUE(shaped) << '"' << prefix << '"';
  const DateTime at = record.get_timestamp();
  const DateTime second_before(DateTime::Clock::time_point(at.Time()) - std::chrono::seconds(1));
  const std::string date = prefix.substr(0, 19);
  EXPECT_TRUE(date == Seconds(at) || date == Seconds(second_before))
      << date << " vs record " << Seconds(at);
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { log->add__event_log(sub->Handler()); }

  std::shared_ptr<cLog> log = std::make_shared<cLog>(0x1u);
  std::shared_ptr<RecordingSubscriber> sub = RecordingSubscriber::Make();
  TraceCapture trace;
};

// --- construction and properties -----------------------------------------

enum Category { kNet = 0x4, kDb = 0x8 };
enum class ScopedCategory : std::uint32_t { kNet = 0x4 };

TEST(cLogConstructionTest, IntegersSelectTheMaskAndOnlyBoolsTheTimeDisplay) {
  // A scoped enumeration needs a cast, as it does for set_flag.
  static_assert(!std::is_constructible_v<cLog, ScopedCategory>);
  static_assert(!std::is_copy_constructible_v<cLog> && !std::is_copy_assignable_v<cLog>);
  static_assert(!std::is_convertible_v<int, cLog> && !std::is_convertible_v<bool, cLog>);
  static_assert(!std::is_constructible_v<cLog, double>);
  static_assert(!std::is_constructible_v<cLog, bool, bool>);
  struct Row {
    const char* spelling;
    std::shared_ptr<cLog> log;
    std::uint32_t mask;
    bool display_time;
  };
  const Row rows[] = {
      {"cLog()", std::make_shared<cLog>(), 0, true},
      {"cLog(true)", std::make_shared<cLog>(true), 0, true},
      {"cLog(false)", std::make_shared<cLog>(false), 0, false},
      {"cLog(1)", std::make_shared<cLog>(1), 1, true},
      // 0 is an int: the mask constructor, time display stays on.
      {"cLog(0)", std::make_shared<cLog>(0), 0, true},
      {"cLog(0x3u)", std::make_shared<cLog>(0x3u), 3, true},
      {"cLog(-1)", std::make_shared<cLog>(-1), 0xFFFFFFFFu, true},
      {"cLog(uint64)", std::make_shared<cLog>(std::uint64_t{0x1'0000'0002}), 2, true},
      {"cLog(0x5u, false)", std::make_shared<cLog>(0x5u, false), 5, false},
      {"cLog(1, true)", std::make_shared<cLog>(1, true), 1, true},
      // Category constants of an unscoped enumeration are integers here.
      {"cLog(kNet)", std::make_shared<cLog>(kNet), 0x4, true},
      {"cLog(kDb, false)", std::make_shared<cLog>(kDb, false), 0x8, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.spelling);
    EXPECT_EQ(r.log->get_mask(), r.mask);
    EXPECT_EQ(r.log->get_display_time(), r.display_time);
    EXPECT_EQ(r.log->get_owner(), nullptr);
  }
  // The same spellings on a writer not made by make_shared.
  const cLog by_int(1);
  const cLog by_bool(false);
  EXPECT_EQ(by_int.get_mask(), 1u);
  EXPECT_TRUE(by_int.get_display_time());
  EXPECT_EQ(by_bool.get_mask(), 0u);
  EXPECT_FALSE(by_bool.get_display_time());
}

TEST(cLogConstructionTest, MaskOperations) {
  cLog log;
  log.set_mask(0x11);
  EXPECT_EQ(log.get_mask(), 0x11u);
  log.set_flag(0x6);
  EXPECT_EQ(log.get_mask(), 0x17u);
  log.clear_flag(0x13);
  EXPECT_EQ(log.get_mask(), 0x4u);
  EXPECT_TRUE(log.isset_flag(0x5));
  EXPECT_FALSE(log.isset_flag(0x3));
  EXPECT_FALSE(log.isset_flag(0));
}

TEST(cLogConstructionTest, DisplayTimeAndOwnerAreStored) {
  cLog log;
  log.set_display_time(false);
  EXPECT_FALSE(log.get_display_time());
  log.set_display_time(true);
  EXPECT_TRUE(log.get_display_time());
  auto owner = std::make_shared<NamedOwner>(u"srv");
  log.set_owner(owner);
  EXPECT_EQ(log.get_owner(), owner);
  log.set_owner(nullptr);
  EXPECT_EQ(log.get_owner(), nullptr);
  EXPECT_EQ(owner.use_count(), 1);  // the writer let go of it
}

// --- the category test -----------------------------------------------------

TEST_F(LogTest, CategoryTestNeedsAnyOneBit) {
  struct Row {
    std::uint32_t mask, bits;
    bool accepted;
  };
  const Row rows[] = {
      {0x0, 0x1, false},                    // a new writer accepts nothing
      {0x1, 0x0, false},                    // no category bits never dispatch
      {0x1, 0x2, false}, {0x2, 0x3, true},  // any one bit is enough
      {0x1, 0x1, true},  {0xFFFFFFFFu, 0x80000000u, true},
  };
  log->set_display_time(false);
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << "mask " << r.mask << " bits " << r.bits);
    sub->calls.clear();
    log->set_mask(r.mask);
    EXPECT_EQ(log->write(r.bits, u"ab"), r.accepted ? 2 : 0);
    EXPECT_EQ(log->write(r.bits, "abc"), r.accepted ? 3 : 0);
    EXPECT_EQ(log->writeString(r.bits, "abcd"), r.accepted ? 4 : 0);
    EXPECT_EQ(sub->calls.size(), r.accepted ? 3u : 0u);
  }
  EXPECT_TRUE(trace.Lines().empty());
}

TEST_F(LogTest, WriterMadeWithNoMaskAcceptsOnceABitIsSet) {
  cLog fresh;
  fresh.add__event_log(sub->Handler());
  EXPECT_EQ(fresh.write(1, u"x"), 0);
  EXPECT_TRUE(sub->calls.empty());
  fresh.set_flag(1);
  EXPECT_EQ(fresh.write(1, u"x"), 25);
  EXPECT_EQ(sub->calls.size(), 1u);
}

// --- counts and record texts -------------------------------------------------

enum class Form { kText, kNative, kWriteString };

struct WriteCase {
  const char* name;
  Form form;
  std::optional<std::string> message;  // UTF-8; nullopt is absent
  bool time;
  const char16_t* owner;  // nullptr: no owner
  std::int32_t returned;
  std::string body;  // the record text after the owner and time prefixes
};

const WriteCase kWriteCases[] = {
    {"text with time", Form::kText, "abc", true, nullptr, 27, "abc"},
    {"text without time", Form::kText, "abc", false, nullptr, 3, "abc"},
    {"text with owner and time", Form::kText, "abc", true, u"srv", 27, "abc"},
    {"text with owner", Form::kText, "abc", false, u"srv", 3, "abc"},
    // An absent text counts as empty.
    {"absent text with time", Form::kText, std::nullopt, true, nullptr, 24, ""},
    {"absent text", Form::kText, std::nullopt, false, nullptr, 0, ""},
    {"empty text with owner", Form::kText, "", false, u"srv", 0, ""},
    // The text count is in UTF-16 units: 5, where the native form counts 7 bytes.
    {"text non-ASCII", Form::kText,
     "gr\xC3\xB6\xC3\x9F"
     "e",
     true, u"srv", 29,
     "gr\xC3\xB6\xC3\x9F"
     "e"},
    // The native count leaves out the time prefix.
    {"native with time", Form::kNative, "abc", true, nullptr, 3, "abc"},
    {"native without time", Form::kNative, "abc", false, nullptr, 3, "abc"},
    {"native with owner and time", Form::kNative, "abc", true, u"srv", 3, "abc"},
    {"empty native with time", Form::kNative, "", true, nullptr, 0, ""},
    {"empty native", Form::kNative, "", false, u"srv", 0, ""},
    // The message is no format: a per-cent sign arrives as it is.
    {"native per-cent", Form::kNative, "100%", true, nullptr, 4, "100%"},
    {"native non-ASCII", Form::kNative,
     "gr\xC3\xB6\xC3\x9F"
     "e",
     false, nullptr, 7,
     "gr\xC3\xB6\xC3\x9F"
     "e"},
    // writeString converts first and then counts as the text form does.
    {"writeString with time", Form::kWriteString, "abc", true, nullptr, 27, "abc"},
    {"writeString non-ASCII", Form::kWriteString,
     "gr\xC3\xB6\xC3\x9F"
     "e",
     true, u"srv", 29,
     "gr\xC3\xB6\xC3\x9F"
     "e"},
    {"empty writeString", Form::kWriteString, "", false, nullptr, 0, ""},
};

TEST_F(LogTest, CountsAndRecordTexts) {
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.name);
    sub->calls.clear();
    log->set_display_time(c.time);
    log->set_owner(c.owner ? std::make_shared<NamedOwner>(c.owner) : nullptr);
    const char* native = c.message ? c.message->c_str() : nullptr;
    const String text = c.message ? String::FromNative(native) : String();
    std::int32_t returned = 0;
    switch (c.form) {
      case Form::kText:
        returned = log->write(0x1, 5, text);
        break;
      case Form::kNative:
        returned = log->write(0x1, 5, native);
        break;
      case Form::kWriteString:
        returned = log->writeString(0x1, 5, native);
        break;
    }
    EXPECT_EQ(returned, c.returned);
    ASSERT_EQ(sub->calls.size(), 1u);
    const eventArgsLog& record = *sub->calls[0].record;
    EXPECT_EQ(record.get_code(), 5);
    std::string got = record.get_message().ToUtf8();
    const std::string owner_prefix = c.owner ? String(c.owner).ToUtf8() + " - " : "";
    ASSERT_EQ(got.substr(0, owner_prefix.size()), owner_prefix);
    got.erase(0, owner_prefix.size());
    if (c.time) {
      ASSERT_GE(got.size(), kPrefix);
      ExpectTimePrefix(got.substr(0, kPrefix), record);
      got.erase(0, kPrefix);
    }
    EXPECT_EQ(got, c.body);
  }
  EXPECT_TRUE(trace.Lines().empty());
}

// A literal is read up to its first U+0000, and never past its array.
template <std::size_t... Sizes>
void CheckLiteralLengths(std::index_sequence<Sizes...>) {
  const auto check = [](auto size_constant) {
    constexpr std::size_t kSize = decltype(size_constant)::value;
    for (std::size_t zero = 0; zero <= kSize; ++zero) {
      SCOPED_TRACE(::testing::Message() << "size " << kSize << ", zero at " << zero);
      // Exactly `size` units on the heap, so a read past them is caught
      // under AddressSanitizer.
      auto units = std::make_unique<char16_t[]>(kSize + (kSize == 0 ? 1 : 0));
      for (std::size_t i = 0; i < kSize; ++i) units[i] = i == zero ? u'\0' : u'\x0100';
      cLog log(0x1u, false);
      if constexpr (kSize == 0) {
        EXPECT_EQ(log.write(1, u""), 0);
      } else {
        const auto& literal = *reinterpret_cast<const char16_t(*)[kSize]>(units.get());
        EXPECT_EQ(log.write(1, literal), static_cast<std::int32_t>(zero));
      }
    }
  };
  (check(std::integral_constant<std::size_t, Sizes>()), ...);
}

TEST(cLogLiteralTest, LengthStopsAtTheFirstZeroAndTheArrayEnd) {
  // Every size across the four- and eight-unit steps, the zero at every
  // place or none.
  CheckLiteralLengths(std::make_index_sequence<18>());
}

TEST_F(LogTest, LiteralWithAnEmbeddedZero) {
  log->set_display_time(false);
  EXPECT_EQ(log->write(1, u"ab\0cd"), 2);
  EXPECT_EQ(log->write(1, u"\0"), 0);
  EXPECT_EQ(sub->Texts(), (std::vector<std::string>{"ab", ""}));
}

// The time prefix and the record's time stamp come from one clock read.
TEST_F(LogTest, PrefixShowsTheRecordsTimeStamp) {
  log->write(1, u"x");
  ASSERT_EQ(sub->calls.size(), 1u);
  const DateTime at = sub->calls[0].record->get_timestamp();
  char want[32];
  std::snprintf(want, sizeof want, "%s %03d ", Seconds(at).c_str(), at.Millisecond());
  EXPECT_EQ(sub->calls[0].record->get_message().ToUtf8(), std::string(want) + "x");
}

TEST_F(LogTest, CodeDefaultsToZero) {
  log->write(1, 9, u"a");
  log->write(1, u"a");
  log->write(1, "a");
  log->writeString(1, "a");
  ASSERT_EQ(sub->calls.size(), 4u);
  EXPECT_EQ(sub->calls[0].record->get_code(), 9);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(sub->calls[i].record->get_code(), 0);
}

TEST_F(LogTest, OwnerPrefixIsTheOwnersTextForm) {
  struct Row {
    const char* name;
    std::shared_ptr<Object> owner;
    std::string line;
  };
  const Row rows[] = {
      {"named", std::make_shared<NamedOwner>(u"srv"), "srv - m"},
      {"empty name", std::make_shared<NamedOwner>(u""), " - m"},
      {"absent name", std::make_shared<NamedOwner>(String()), " - m"},
      {"default text form", std::make_shared<cLog>(), "Korvane::cLog - m"},
      {"no owner", nullptr, "m"},
  };
  log->set_display_time(false);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    sub->calls.clear();
    log->set_owner(r.owner);
    EXPECT_EQ(log->write(1, u"m"), 1);
    EXPECT_EQ(log->write(1, "m"), 1);
    EXPECT_EQ(sub->Texts(), (std::vector<std::string>{r.line, r.line}));
  }
}

TEST_F(LogTest, AbsentNativeMessages) {
  // -1 before the category test, and nothing dispatched.
  EXPECT_EQ(log->write(0x1, 3, static_cast<const char*>(nullptr)), -1);
  EXPECT_EQ(log->write(0x2, static_cast<const char*>(nullptr)), -1);
  log->set_mask(0);
  EXPECT_EQ(log->write(0x1, nullptr), -1);  // nullptr picks the native form
  EXPECT_TRUE(sub->calls.empty());
  // writeString converts first, even for a disabled category.
  EXPECT_THROW(log->writeString(0x1, nullptr), NullReferenceException);
  log->set_mask(1);
  EXPECT_THROW(log->writeString(0x1, 4, nullptr), NullReferenceException);
  EXPECT_TRUE(sub->calls.empty());
  EXPECT_TRUE(trace.Lines().empty());
}

TEST_F(LogTest, LongNativeMessagesArriveWhole) {
  // Lengths around the 1024-byte line: prefix + message + zero fits up to
  // 999 message bytes with the time on and 1023 without.
  const std::size_t lengths[] = {998, 999, 1000, 1022, 1023, 1024, 5000};
  for (bool time : {true, false}) {
    log->set_display_time(time);
    for (std::size_t n : lengths) {
      SCOPED_TRACE(::testing::Message() << "time " << time << " length " << n);
      sub->calls.clear();
      std::string message(n, 'x');
      message.back() = 'E';  // the end must arrive too
      EXPECT_EQ(log->write(1, message.c_str()), static_cast<std::int32_t>(n));
      ASSERT_EQ(sub->calls.size(), 1u);
      const std::string got = sub->calls[0].record->get_message().ToUtf8();
      EXPECT_EQ(got.size(), n + (time ? kPrefix : 0));
      EXPECT_EQ(got.substr(time ? kPrefix : 0), message);
    }
  }
}

// --- subscribers --------------------------------------------------------------

TEST_F(LogTest, SenderIsTheWriter) {
  log->write(1, u"a");
  ASSERT_EQ(sub->calls.size(), 1u);
  EXPECT_EQ(sub->calls[0].sender, log.get());
  EXPECT_GT(sub->calls[0].sender_owners, log.use_count());  // an owning reference

  cLog on_stack(1);  // not owned by a shared_ptr: a non-owning reference
  on_stack.add__event_log(sub->Handler());
  on_stack.write(1, u"b");
  ASSERT_EQ(sub->calls.size(), 2u);
  EXPECT_EQ(sub->calls[1].sender, &on_stack);
  EXPECT_EQ(sub->calls[1].sender_owners, 0);
}

TEST_F(LogTest, NoSubscribersStillCounts) {
  log->remove__event_log(sub->Handler());
  EXPECT_EQ(log->write(1, u"abc"), 27);
  EXPECT_EQ(log->write(1, "abc"), 3);
  EXPECT_TRUE(sub->calls.empty());
}

TEST_F(LogTest, SubscriberListOperations) {
  std::string order;
  auto a = RecordingSubscriber::Make([&](auto&, auto&) { order += 'A'; });
  auto b = RecordingSubscriber::Make([&](auto&, auto&) { order += 'B'; });
  log->remove__event_log(sub->Handler());
  auto calls_for = [&] {
    order.clear();
    log->write(1, u"x");
    return order;
  };
  log->add__event_log(a->Handler());
  log->add__event_log(b->Handler());
  log->add__event_log(a->Handler());
  EXPECT_EQ(calls_for(), "ABA");  // in order; a callback added twice is called twice
  log->add__event_log(eventHandlerLog());
  log->remove__event_log(eventHandlerLog());
  log->remove__event_log(sub->Handler());  // not in the list
  EXPECT_EQ(calls_for(), "ABA");
  log->remove__event_log(a->Handler());  // the last equal entry goes
  EXPECT_EQ(calls_for(), "AB");
  log->remove__event_log(a->Handler());
  EXPECT_EQ(calls_for(), "B");
  log->remove__event_log(a->Handler());
  EXPECT_EQ(calls_for(), "B");
  log->remove__event_log(b->Handler());
  EXPECT_EQ(calls_for(), "");
}

TEST_F(LogTest, WriterLetsGoOfItsSubscribersAndOwner) {
  auto owner = std::make_shared<NamedOwner>(u"o");
  std::weak_ptr<RecordingSubscriber> watch = sub;
  log->set_owner(owner);
  log->write(1, u"x");
  sub.reset();
  EXPECT_FALSE(watch.expired());  // the writer holds its subscriber
  log.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(owner.use_count(), 1);
}

// --- errors -------------------------------------------------------------------

TEST_F(LogTest, SubscriberErrorsAreTracedAndStopTheDispatch) {
  struct Row {
    const char* name;
    std::function<void()> raise;
    std::string line;
  };
  const std::string with = std::string(kHandlerLine) + " :";
  const Row rows[] = {
      {"Exception with stack trace", [] { throw Exception(u"bad thing", u"at Subscriber::OnLog"); },
       with + "bad thing at Subscriber::OnLog"},
      {"derived kind, no stack trace", [] { throw FormatException(u"not a number"); },
       with + "not a number "},
      {"std::exception", [] { throw std::runtime_error("boom"); }, with + "boom "},
      {"std::bad_alloc", [] { throw std::bad_alloc(); }, with + std::bad_alloc().what() + " "},
      {"an int", [] { throw 42; }, kHandlerLine},
      {"a text", [] { throw "text"; }, kHandlerLine},
  };
  log->set_display_time(false);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    log->remove__event_log(sub->Handler());
    bool armed = true;
    auto thrower = RecordingSubscriber::Make([&](auto&, auto&) {
      if (std::exchange(armed, false)) r.raise();
    });
    auto after = RecordingSubscriber::Make();
    log->add__event_log(thrower->Handler());
    log->add__event_log(after->Handler());
    TraceCapture capture;

    EXPECT_EQ(log->write(1, u"one"), 3);  // the normal count
    EXPECT_EQ(log->write(1, "one"), 3);
    EXPECT_EQ(capture.Lines(), std::vector<std::string>{r.line});
    EXPECT_EQ(after->Texts(), std::vector<std::string>{"one"});  // skipped the first time
    EXPECT_EQ(thrower->calls.size(), 2u);                        // still subscribed

    log->remove__event_log(thrower->Handler());
    log->remove__event_log(after->Handler());
  }
}

TEST_F(LogTest, OwnerWhoseTextFormThrows) {
  log->set_owner(std::make_shared<ThrowingOwner>());
  log->set_display_time(false);
  EXPECT_EQ(log->write(1, u"abc"), 3);
  EXPECT_EQ(log->write(1, "abcd"), 4);
  EXPECT_EQ(log->writeString(1, "ab"), 2);
  EXPECT_TRUE(sub->calls.empty());
  const std::string line = std::string(kHandlerLine) + " :owner has no name ";
  EXPECT_EQ(trace.Lines(), (std::vector<std::string>(3, line)));
  log->set_owner(nullptr);
  EXPECT_EQ(log->write(1, u"abc"), 3);
  EXPECT_EQ(sub->calls.size(), 1u);
}

TEST_F(LogTest, ThrowingTraceListenerDoesNotEscape) {
  auto previous = Trace::SetListener([](const String&) { throw std::runtime_error("listener"); });
  log->add__event_log(RecordingSubscriber::Make([](auto&, auto&) { throw 1; })->Handler());
  std::int32_t returned = 0;
  EXPECT_NO_THROW(returned = log->write(1, u"abc"));
  EXPECT_EQ(returned, 27);
  EXPECT_NO_THROW(returned = log->write(1, "abc"));
  EXPECT_EQ(returned, 3);
  Trace::SetListener(previous);
  EXPECT_EQ(sub->calls.size(), 2u);
}

TEST_F(LogTest, OutOfMemoryWhileWritingGoesNoFurther) {
  log->write(1, u"warm up");
  sub->calls.clear();
  std::int32_t text_count = -2, native_count = -2;
  const String abc(u"abc");  // made before allocations fail
  {
    FailAllocations fail;
    try {
      text_count = log->write(1, abc);
      native_count = log->write(1, "abcd");
    } catch (...) {
      text_count = native_count = -3;
    }
  }
  EXPECT_EQ(text_count, 27);
  EXPECT_EQ(native_count, 4);
  EXPECT_TRUE(sub->calls.empty());
  EXPECT_EQ(log->write(1, u"abc"), 27);  // and all is well afterwards
  EXPECT_EQ(sub->calls.size(), 1u);
}

TEST_F(LogTest, OutOfMemoryWhileSubscribingLeavesTheList) {
  auto other = RecordingSubscriber::Make();
  const eventHandlerLog handler = other->Handler();
  const eventHandlerLog mine = sub->Handler();
  bool add_failed = false, remove_failed = false;
  {
    FailAllocations fail;
    try {
      log->add__event_log(handler);
    } catch (const OutOfMemoryException&) {
      add_failed = true;
    }
  }
  log->add__event_log(mine);  // the list is now [sub, sub]
  {
    FailAllocations fail;
    try {
      log->remove__event_log(mine);
    } catch (const OutOfMemoryException&) {
      remove_failed = true;
    }
  }
  EXPECT_TRUE(add_failed);
  EXPECT_TRUE(remove_failed);
  log->write(1, u"x");
  EXPECT_TRUE(other->calls.empty());
  EXPECT_EQ(sub->calls.size(), 2u);
}

// A subscriber fails, and the thread is cancelled while the error's trace
// line is written: the cancellation must pass through the writer (ending
// the thread, releasing the lock), and another thread's write then goes
// through. Exits 0 when it went well.
[[noreturn]] void CancelAThreadTracingASubscribersError() {
  auto log = std::make_shared<cLog>(0x1u);
  auto failing = RecordingSubscriber::Make([](auto&, auto&) { throw FormatException(); });
  log->add__event_log(failing->Handler());
  Trace::SetListener([](const String&) {
    pthread_cancel(pthread_self());
    pthread_testcancel();
  });
  pthread_t writer;
  auto body = [](void* arg) -> void* {
    static_cast<cLog*>(arg)->write(1, u"x");
    return nullptr;
  };
  if (pthread_create(&writer, nullptr, body, log.get()) != 0) std::_Exit(3);
  void* result = nullptr;
  pthread_join(writer, &result);
  Trace::SetListener(Trace::Listener());
  log->remove__event_log(failing->Handler());
  const bool went_through = log->write(1, u"after") == 24 + 5;
  std::_Exit(result == PTHREAD_CANCELED && went_through ? 0 : 2);
}

TEST(cLogDeathTest, CancellationPassesThroughTheErrorPath) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CancelAThreadTracingASubscribersError(), ::testing::ExitedWithCode(0), "");
}

// Whichever allocations fail (the first, a later one, some but not others),
// making a writer or changing its subscribers raises OutOfMemoryException
// and nothing else, and a failed change leaves the list as it was.
TEST(cLogOutOfMemoryTest, ConstructorsAndSubscriberChangesRaiseOnlyOutOfMemory) {
  auto sub = RecordingSubscriber::Make();
  const eventHandlerLog handler = sub->Handler();
  for (std::uint64_t pattern = 1; pattern < 64; ++pattern) {
    SCOPED_TRACE(pattern);
    try {
      testing::FailAllocationsMatching fail(pattern);
      cLog log(0x1u, false);
    } catch (const OutOfMemoryException&) {
    } catch (...) {
      ADD_FAILURE() << "the constructor raised another kind";
    }
    auto log = std::make_shared<cLog>(0x1u, false);
    log->add__event_log(handler);
    std::size_t expected = 1;
    for (int change = 0; change < 2; ++change) {
      try {
        testing::FailAllocationsMatching fail(pattern);
        if (change == 0) log->add__event_log(handler);
        if (change == 1) log->remove__event_log(handler);
        expected = change == 0 ? expected + 1 : expected - 1;
      } catch (const OutOfMemoryException&) {
      } catch (...) {
        ADD_FAILURE() << "a subscriber change raised another kind";
      }
    }
    sub->calls.clear();
    log->write(1, u"x");
    EXPECT_EQ(sub->calls.size(), expected) << "a failed change must leave the list";
  }
}

// --- reference cycles, written the way the header recommends ----------------
// Each test checks that everything is freed (LeakSanitizer checks it again
// in the asan build).

// An owner that owns its writer hands it a non-owning reference to itself.
TEST(cLogCycleTest, OwnerThatOwnsItsWriter) {
  struct Service : Object {
    std::shared_ptr<cLog> log = std::make_shared<cLog>(0x1u, false);
    [[nodiscard]] String ToString() const override { return u"svc"; }
  };
  auto service = std::make_shared<Service>();
  service->log->set_owner(std::shared_ptr<Object>(std::shared_ptr<Object>(), service.get()));
  auto sub = RecordingSubscriber::Make();
  service->log->add__event_log(sub->Handler());
  service->log->write(1, u"up");
  EXPECT_EQ(sub->Texts(), std::vector<std::string>{"svc - up"});
  const std::weak_ptr<Service> watch_service = service;
  const std::weak_ptr<cLog> watch_log = service->log;
  service.reset();
  EXPECT_TRUE(watch_service.expired());
  EXPECT_TRUE(watch_log.expired());
}

// A subscriber that keeps its writer subscribes weakly.
TEST(cLogCycleTest, SubscriberThatKeepsItsWriter) {
  struct Keeper : Object {
    std::shared_ptr<cLog> log = std::make_shared<cLog>(0x1u, false);
    int calls = 0;
    void OnLog(const std::shared_ptr<Object>&, const std::shared_ptr<eventArgsLog>&) { ++calls; }
  };
  auto keeper = std::make_shared<Keeper>();
  keeper->log->add__event_log(eventHandlerLog::Weak(keeper, &Keeper::OnLog));
  keeper->log->write(1, u"x");
  EXPECT_EQ(keeper->calls, 1);
  const std::weak_ptr<Keeper> watch_keeper = keeper;
  const std::weak_ptr<cLog> watch_log = keeper->log;
  keeper.reset();
  EXPECT_TRUE(watch_keeper.expired());
  EXPECT_TRUE(watch_log.expired());
}

// A subscriber that stores `sender` stores it weakly.
TEST(cLogCycleTest, SubscriberThatStoresTheSender) {
  struct SenderKeeper : Object {
    std::weak_ptr<Object> last_sender;
    void OnLog(const std::shared_ptr<Object>& sender, const std::shared_ptr<eventArgsLog>&) {
      last_sender = sender;
    }
  };
  auto log = std::make_shared<cLog>(0x1u, false);
  auto keeper = std::make_shared<SenderKeeper>();
  log->add__event_log(eventHandlerLog(keeper, &SenderKeeper::OnLog));
  log->write(1, u"x");
  EXPECT_EQ(keeper->last_sender.lock(), log);
  const std::weak_ptr<SenderKeeper> watch_keeper = keeper;
  const std::weak_ptr<cLog> watch_log = log;
  keeper.reset();
  log.reset();
  EXPECT_TRUE(watch_keeper.expired());
  EXPECT_TRUE(watch_log.expired());
}

// A weak subscriber whose target is gone is skipped, and an equal strong
// callback removes it.
TEST(cLogCycleTest, WeakSubscriberOfAGoneTargetIsSkippedAndRemovable) {
  auto log = std::make_shared<cLog>(0x1u, false);
  auto gone = RecordingSubscriber::Make();
  auto stays = RecordingSubscriber::Make();
  const auto as_recording = [](const std::shared_ptr<RecordingSubscriber>& s) {
    return eventHandlerLog::Weak(s, &RecordingSubscriber::OnLog);
  };
  log->add__event_log(as_recording(gone));
  log->add__event_log(as_recording(stays));
  log->remove__event_log(stays->Handler());  // strong, equal to the weak entry
  log->add__event_log(as_recording(stays));
  gone.reset();
  log->write(1, u"x");
  EXPECT_EQ(stays->Texts(), std::vector<std::string>{"x"});
}

// --- cost of a write ------------------------------------------------------------

// Keeps only the last record, so that it allocates nothing itself.
struct LastRecord : Object {
  void OnLog(const std::shared_ptr<Object>&, const std::shared_ptr<eventArgsLog>& e) { last = e; }
  std::shared_ptr<eventArgsLog> last;
};

TEST(cLogCostTest, AllocationsPerWrite) {
  auto log = std::make_shared<cLog>(0x1u);
  auto owner = std::make_shared<NamedOwner>(u"srv");
  auto sink = std::make_shared<LastRecord>();
  log->add__event_log(eventHandlerLog(sink, &LastRecord::OnLog));
  log->set_owner(owner);
  const String message(u"a message of some length");
  log->write(1, message);  // first use of the clock and codec
  log->write(1, "a native message");
  {
    AllocationScope scope;
    log->write(2, message);
    log->write(2, u"a literal");  // no String is made for it
    log->write(2, "native");
    EXPECT_EQ(scope.Count(), 0u) << "a disabled write";
  }
  {
    AllocationScope scope;
    log->write(1, message);
    EXPECT_LE(scope.Count(), 1u)
        << "text, time, owner, one subscriber: the record, its line inside";
  }
  {
    AllocationScope scope;
    log->write(1, 3, u"a literal");
    EXPECT_LE(scope.Count(), 1u) << "a literal: the record, its line inside";
  }
  EXPECT_EQ(sink->last->get_message().ToUtf8().substr(6 + 24), "a literal");
  EXPECT_EQ(sink->last->get_code(), 3);
  log->write(1, message);
  ASSERT_TRUE(sink->last);
  EXPECT_EQ(sink->last->get_message().Length(), 6 + 24 + message.Length());
  log->set_owner(nullptr);
  {
    AllocationScope scope;
    log->write(1, "a native message");
    EXPECT_LE(scope.Count(), 1u) << "native, time, one subscriber: the record, its line inside";
  }
}

// The native write composes the owner, the time and the decoded message
// straight into the record's text: the line and the record, whatever the
// length of the message.
TEST(cLogCostTest, NativeWriteWithAnOwnerMakesTheLineAndTheRecord) {
  auto log = std::make_shared<cLog>(0x1u);
  auto sink = std::make_shared<LastRecord>();
  log->add__event_log(eventHandlerLog(sink, &LastRecord::OnLog));
  log->set_owner(std::make_shared<NamedOwner>(u"srv"));
  log->write(1, "warm up");
  const std::string long_message(10240, 'n');
  const std::string mixed = "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xFF end";
  for (const std::string* message : {&long_message, &mixed}) {
    {
      AllocationScope scope;
      EXPECT_EQ(log->write(1, message->c_str()), static_cast<std::int32_t>(message->size()));
      EXPECT_LE(scope.Count(), 2u);
    }
    const std::string text = sink->last->get_message().ToUtf8();
    EXPECT_EQ(text.substr(0, 6), "srv - ");
    EXPECT_EQ(text.substr(6 + 24),
              message == &mixed ? "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xEF\xBF\xBD end"
                                : *message);
  }
}

std::u16string repeat16(std::u16string_view piece, std::size_t n) {
  std::u16string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// A native line is decoded in one pass into room for its upper bound (a
// unit per byte) in the record's own block; the record's text has the
// decoded length, and a long line of multi-byte text is copied into a record
// made for its own length.
TEST(cLogCostTest, NativeLinesHoldTheirDecodedLength) {
  struct Case {
    const char* what;
    std::string message;
    std::u16string decoded;
    std::size_t most_allocations;
  };
  const auto repeat = [](std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  const Case cases[] = {
      {"ASCII", std::string(5000, 'a'), std::u16string(5000, u'a'), 1},
      {"three bytes a unit", repeat("\xE2\x82\xAC", 2000), std::u16string(2000, u'\u20AC'), 2},
      {"four bytes two units", repeat("\xF0\x9F\x98\x80", 1000), repeat16(u"\U0001F600", 1000), 1},
      {"ill-formed, a unit per byte", std::string(3000, '\xFF'), std::u16string(3000, u'\uFFFD'),
       1},
      {"short multi-byte", repeat("\xE2\x82\xAC", 50), std::u16string(50, u'\u20AC'), 1},
  };
  auto log = std::make_shared<cLog>(0x1u, false);
  auto sink = std::make_shared<LastRecord>();
  log->add__event_log(eventHandlerLog(sink, &LastRecord::OnLog));
  log->set_owner(std::make_shared<NamedOwner>(u"srv"));
  log->write(1, "warm up");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sink->last.reset();
    const std::size_t before = testing::LiveBytes();
    {
      AllocationScope scope;
      EXPECT_EQ(log->write(1, c.message.c_str()), static_cast<std::int32_t>(c.message.size()));
      EXPECT_LE(scope.Count(), c.most_allocations);
    }
    // The record holds at most twice its line, not the room decoding needed
    // (a unit for each byte).
    const std::size_t line_bytes = (6 + c.decoded.size()) * sizeof(char16_t);
    EXPECT_LE(testing::LiveBytes() - before, 2 * line_bytes + 512);
    const std::u16string_view text = sink->last->get_message().View();
    EXPECT_EQ(text.size(), 6 + c.decoded.size());
    EXPECT_EQ(text.substr(0, 6), u"srv - ");
    EXPECT_TRUE(text.substr(6) == c.decoded);
    EXPECT_EQ(sink->last->get_message().Data()[text.size()], u'\0') << "terminated at its length";
  }
}

// No text is longer than String::kMaxLength units, a line neither: a
// message that would make one is traced as an error of composing and no
// record is made. (A gigabyte of message: not run under the sanitizers.)
TEST(cLogCostTest, LineLongerThanAnyTextIsRefused) {
#if defined(KORVANE_UNDER_SANITIZER)
  GTEST_SKIP() << "a gigabyte of message is too much under the sanitizers";
#else
  TraceCapture trace;
  auto log = std::make_shared<cLog>(0x1u, true);
  auto sink = std::make_shared<LastRecord>();
  log->add__event_log(eventHandlerLog(sink, &LastRecord::OnLog));
  // Shorter than the longest text by less than the time prefix.
  const std::string message(static_cast<std::size_t>(String::kMaxLength) - 10, 'x');
  EXPECT_EQ(log->write(1, message.c_str()), static_cast<std::int32_t>(message.size()));
  EXPECT_EQ(sink->last, nullptr) << "a record of " << sink->last->get_message().View().size()
                                 << " units";
  const std::vector<std::string> lines = trace.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("The log line is too long."), std::string::npos) << lines[0];
#endif
}

// --- the record and its line in one block ---------------------------------

// A record's line is written into the record's own block. Copies of the line
// share that block, so it must stay until the last copy goes, however the
// record and the copies are let go of, and then be freed.
TEST(cLogRecordBlockTest, CopiesOfTheLineKeepItsBlock) {
  struct Case {
    const char* what;
    // Acts on the record before it is let go of; copies it keeps go in `kept`.
    void (*act)(eventArgsLog& record, std::vector<String>& kept);
    const char16_t* message_after;  // the record's message after `act`
  };
  const Case cases[] = {
      {"no copy", [](eventArgsLog&, std::vector<String>&) {}, u"the line"},
      {"a copy outlives the record",
       [](eventArgsLog& r, std::vector<String>& kept) { kept.push_back(r.get_message()); },
       u"the line"},
      {"copies made and dropped, one kept",
       [](eventArgsLog& r, std::vector<String>& kept) {
         String a = r.get_message();
         String b = a;
         a = String();
         kept.push_back(std::move(b));
       },
       u"the line"},
      {"a copy dropped before the record",
       [](eventArgsLog& r, std::vector<String>&) {
         String gone;
         gone = r.get_message();
         EXPECT_FALSE(gone.IsNull());
       },
       u"the line"},
      {"replaced, a copy of the line kept",
       [](eventArgsLog& r, std::vector<String>& kept) {
         kept.push_back(r.get_message());
         r.set_message(u"other");
       },
       u"other"},
      {"replaced, no copy", [](eventArgsLog& r, std::vector<String>&) { r.set_message(u"other"); },
       u"other"},
      {"replaced by a copy of its own line",
       [](eventArgsLog& r, std::vector<String>&) { r.set_message(String(r.get_message())); },
       u"the line"},
      {"replaced by its own line, a copy kept",
       [](eventArgsLog& r, std::vector<String>& kept) {
         kept.push_back(r.get_message());
         r.set_message(kept.back());
       },
       u"the line"},
  };
  auto log = std::make_shared<cLog>(0x1u, false);
  auto sink = std::make_shared<LastRecord>();
  log->add__event_log(eventHandlerLog(sink, &LastRecord::OnLog));
  log->write(1, u"warm up");
  sink->last.reset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = testing::LiveBytes();
    std::vector<String> kept;
    log->write(1, u"the line");
    ASSERT_TRUE(sink->last);
    std::shared_ptr<eventArgsLog> record = std::move(sink->last);
    c.act(*record, kept);
    EXPECT_TRUE(record->get_message() == String(c.message_after));
    record.reset();
    for (const String& copy : kept) {
      EXPECT_TRUE(copy == String(u"the line"));
      EXPECT_EQ(copy.Data()[copy.Length()], u'\0');
    }
    std::vector<String>().swap(kept);
    EXPECT_EQ(testing::LiveBytes(), before) << "the block is freed with the last copy";
  }
}

// The record and a copy of its line let go of on two threads at once: the
// block is freed once, by whichever goes last (ThreadSanitizer and
// AddressSanitizer watch the two orders).
TEST(cLogRecordBlockTest, RecordAndCopyLetGoOfOnTwoThreads) {
  auto log = std::make_shared<cLog>(0x1u);
  auto sink = std::make_shared<LastRecord>();
  log->add__event_log(eventHandlerLog(sink, &LastRecord::OnLog));
  const String expected_end(u"a line shared by two threads");
  for (int i = 0; i < 500; ++i) {
    log->write(1, u"a line shared by two threads");
    std::shared_ptr<eventArgsLog> record = std::move(sink->last);
    String copy = record->get_message();
    std::atomic<bool> go{false};
    std::thread other([&] {
      while (!go.load(std::memory_order_acquire)) {
      }
      const String gone = std::move(copy);
      EXPECT_TRUE(gone.View().ends_with(expected_end.View()));
    });
    go.store(true, std::memory_order_release);
    record.reset();
    other.join();
  }
}

}  // namespace
}  // namespace Korvane
