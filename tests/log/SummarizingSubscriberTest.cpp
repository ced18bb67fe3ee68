// SummarizingSubscriber: repeats and rates against a model on a fake clock,
// the writer's time prefix, the writer asking before it composes (the same
// results as handing the record, with no record made), summaries' code and
// bits, errors of the wrapped subscriber, re-entrance, and four threads at
// once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "CollectingSubscriber.h"
#include "HangGuard.h"
#include "Korvane/Log.h"
#include "Korvane/SubscriberWrappers.h"
#include "Korvane/runtime/Exception.h"
#include "TraceCapture.h"

namespace Korvane {
namespace {

using testing::AllocationScope;
using testing::CollectingSubscriber;
using testing::Line;
using testing::TraceCapture;
using Clock = SummarizingSubscriber::Clock;
using namespace std::chrono_literals;

// A clock that moves only when told; shared with the subscriber.
class FakeClock {
 public:
  std::function<Clock::time_point()> Source() {
    return [this] { return Clock::time_point(Clock::duration(now_.load())); };
  }
  void Set(std::int64_t ms) {
    now_.store(std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(ms)).count());
  }

 private:
  // Not at 0: the subscriber must not take the clock's zero for "never".
  std::atomic<Clock::rep> now_{std::chrono::duration_cast<Clock::duration>(1h).count()};
};

struct Event {
  std::int64_t at_ms;
  std::int32_t code;
  std::string text;
  std::uint32_t bits = 0x1;
};

struct Limits {
  std::int64_t window_ms = 5000;
  std::uint32_t rate = 0;
  std::uint32_t burst = 0;
};

std::string Repeated(std::uint64_t n) {
  return "last message repeated " + std::to_string(n) + " times";
}
std::string LeftOut(std::uint64_t n, std::int32_t code, std::int64_t seconds) {
  return std::to_string(n) + " records with code " + std::to_string(code) +
         " left out in the last " + std::to_string(seconds) + " s";
}

// What the subscriber should pass on, worked out the plain way: the rate as
// a bucket of milliseconds that fills by one per millisecond up to `burst`
// periods, a record taking one period from it.
struct Model {
  explicit Model(Limits l) : limits(l) {}

  void Take(const Event& e) {
    if (limits.window_ms > 0) {
      if (has_last && e.code == last_code && e.text == last_text &&
          e.at_ms - last_at < limits.window_ms) {
        ++repeats;
        repeat_bits |= e.bits;
        ++suppressed;
        return;
      }
      if (repeats > 0) out.push_back({Repeated(repeats), last_code, repeat_bits});
      has_last = true;
      last_code = e.code;
      last_text = e.text;
      last_at = e.at_ms;
      repeats = 0;
      repeat_bits = 0;
    }
    if (limits.rate > 0) {
      const std::int64_t period = 1000 / limits.rate;
      const std::int64_t full = period * (limits.burst == 0 ? limits.rate : limits.burst);
      auto [it, fresh] = buckets.try_emplace(e.code);
      Bucket& b = it->second;
      b.ms = fresh ? full : std::min(full, b.ms + (e.at_ms - b.last));
      b.last = e.at_ms;
      if (b.ms < period) {
        if (b.left_out == 0) b.first = e.at_ms;
        ++b.left_out;
        b.bits |= e.bits;
        ++suppressed;
        return;
      }
      b.ms -= period;
      if (b.left_out > 0) out.push_back(RateLine(e.code, b, e.at_ms));
    }
    out.push_back({e.text, e.code, e.bits});
  }

  void Flush(std::int64_t at_ms) {
    if (repeats > 0) out.push_back({Repeated(repeats), last_code, repeat_bits});
    repeats = 0;
    repeat_bits = 0;
    for (auto& [code, b] : buckets) {
      if (b.left_out > 0) out.push_back(RateLine(code, b, at_ms));
    }
  }

  struct Bucket {
    std::int64_t ms = 0;
    std::int64_t last = 0;
    std::uint64_t left_out = 0;
    std::uint32_t bits = 0;
    std::int64_t first = 0;
  };

  static Line RateLine(std::int32_t code, Bucket& b, std::int64_t at_ms) {
    const std::int64_t seconds = std::max<std::int64_t>(1, (at_ms - b.first + 999) / 1000);
    Line line{LeftOut(b.left_out, code, seconds), code, b.bits};
    b.left_out = 0;
    b.bits = 0;
    return line;
  }

  Limits limits;
  bool has_last = false;
  std::int32_t last_code = 0;
  std::string last_text;
  std::int64_t last_at = 0;
  std::uint64_t repeats = 0;
  std::uint32_t repeat_bits = 0;
  std::map<std::int32_t, Bucket> buckets;  // by code, as the summaries are ordered
  std::uint64_t suppressed = 0;
  std::vector<Line> out;
};

// The subscriber on a fake clock in front of a collecting one.
class SummarizingTest : public ::testing::Test {
 protected:
  void Make(Limits limits) {
    SummarizingSubscriberOptions options;
    options.window = std::chrono::milliseconds(limits.window_ms);
    options.rate = limits.rate;
    options.burst = limits.burst;
    options.clock = clock_.Source();
    summarizing_ = std::make_shared<SummarizingSubscriber>(inner_, options);
  }
  void Send(const Event& e) {
    clock_.Set(kStart + e.at_ms);
    auto record = std::make_shared<eventArgsLog>(e.code, String::FromUtf8(e.text));
    record->set_flags(e.bits);
    summarizing_->OnLog(nullptr, record);
  }
  void FlushAt(std::int64_t at_ms) {
    clock_.Set(kStart + at_ms);
    summarizing_->Flush();
  }
  // Sends `events`, flushes at the last one's time, and compares everything
  // passed on with the model's.
  void ExpectAsModel(Limits limits, const std::vector<Event>& events) {
    Make(limits);
    Model model(limits);
    for (const Event& e : events) {
      Send(e);
      model.Take(e);
    }
    const std::int64_t end = events.empty() ? 0 : events.back().at_ms;
    FlushAt(end);
    model.Flush(end);
    EXPECT_EQ(inner_->lines(), model.out);
    EXPECT_EQ(summarizing_->get_suppressed(), model.suppressed);
  }

  static constexpr std::int64_t kStart = 3'600'000;
  FakeClock clock_;
  std::shared_ptr<CollectingSubscriber> inner_ = std::make_shared<CollectingSubscriber>();
  std::shared_ptr<SummarizingSubscriber> summarizing_;
};

struct Scenario {
  const char* name;
  Limits limits;
  std::vector<Event> events;
  std::vector<Line> expected;  // what passes, flushed at the end
};

const Scenario kScenarios[] = {
    {"repeats then another line",
     {},
     {{0, 1, "A"}, {1, 1, "A"}, {2, 1, "A"}, {3, 1, "B"}},
     {{"A", 1, 1}, {Repeated(2), 1, 1}, {"B", 1, 1}}},
    {"interleaved lines are no repeats",
     {},
     {{0, 1, "A"}, {0, 1, "B"}, {0, 1, "A"}, {0, 1, "B"}},
     {{"A", 1, 1}, {"B", 1, 1}, {"A", 1, 1}, {"B", 1, 1}}},
    {"the same text with another code is no repeat",
     {},
     {{0, 1, "A"}, {0, 2, "A"}},
     {{"A", 1, 1}, {"A", 2, 1}}},
    // The window runs from the line that passed: the third A comes after it.
    {"the window ends",
     {},
     {{0, 1, "A"}, {4999, 1, "A"}, {5000, 1, "A"}},
     {{"A", 1, 1}, {Repeated(1), 1, 1}, {"A", 1, 1}}},
    {"a summary carries the repeats' code and the union of their bits",
     {},
     {{0, 7, "A", 0x1}, {0, 7, "A", 0x2}, {0, 7, "A", 0x4}, {0, 8, "B", 0x8}},
     {{"A", 7, 0x1}, {Repeated(2), 7, 0x6}, {"B", 8, 0x8}}},
    {"a flush passes the pending repeats on",
     {},
     {{0, 1, "A"}, {10, 1, "A"}},
     {{"A", 1, 1}, {Repeated(1), 1, 1}}},
    // Longer than the clock's unit can hold: as long as it can be.
    {"a window too long for the clock",
     {std::chrono::milliseconds::max().count(), 0, 0},
     {{0, 1, "A"}, {100'000'000, 1, "A"}},
     {{"A", 1, 1}, {Repeated(1), 1, 1}}},
    {"no window: repeats pass", {0, 0, 0}, {{0, 1, "A"}, {0, 1, "A"}}, {{"A", 1, 1}, {"A", 1, 1}}},
    // 10 a second, bursts of 2: the bucket is empty after two, and 250 ms
    // later holds two and a half records' worth.
    {"over the rate, then the limit lifts",
     {0, 10, 2},
     {{0, 5, "a"}, {0, 5, "b"}, {0, 5, "c", 0x2}, {0, 5, "d", 0x4}, {250, 5, "e"}},
     {{"a", 5, 1}, {"b", 5, 1}, {LeftOut(2, 5, 1), 5, 0x6}, {"e", 5, 1}}},
    {"each code has its own rate",
     {0, 10, 1},
     {{0, 5, "a"}, {0, 5, "b"}, {0, 6, "c"}, {2500, 5, "d"}},
     {{"a", 5, 1}, {"c", 6, 1}, {LeftOut(1, 5, 3), 5, 1}, {"d", 5, 1}}},
    {"a flush passes the pending rates on, by code",
     {0, 1, 1},
     {{0, 9, "a"}, {0, 9, "b"}, {0, 3, "c"}, {0, 3, "d"}, {1500, 3, "e"}},
     {{"a", 9, 1}, {"c", 3, 1}, {LeftOut(1, 3, 2), 3, 1}, {"e", 3, 1}, {LeftOut(1, 9, 2), 9, 1}}},
    {"a repeat left out takes no share of the rate",
     {5000, 10, 1},
     {{0, 5, "a"}, {0, 5, "a"}, {0, 5, "a"}, {100, 5, "b"}},
     {{"a", 5, 1}, {Repeated(2), 5, 1}, {"b", 5, 1}}},
};

TEST_F(SummarizingTest, Scenarios) {
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    inner_ = std::make_shared<CollectingSubscriber>();
    ExpectAsModel(s.limits, s.events);
    EXPECT_EQ(inner_->lines(), s.expected);  // the model itself, pinned
  }
}

TEST_F(SummarizingTest, LongRandomSequencesMatchTheModel) {
  const Limits limits[] = {{1000, 0, 0}, {0, 4, 3}, {1000, 4, 3}, {300, 10, 1}};
  std::mt19937 random(12345);
  for (const Limits& l : limits) {
    SCOPED_TRACE(::testing::Message() << "window " << l.window_ms << " rate " << l.rate);
    inner_ = std::make_shared<CollectingSubscriber>();
    std::vector<Event> events;
    std::int64_t at = 0;
    for (int i = 0; i < 3000; ++i) {
      at += std::uniform_int_distribution<int>(0, 3)(random) == 0
                ? std::uniform_int_distribution<int>(0, 700)(random)
                : 0;
      const int code = std::uniform_int_distribution<int>(1, 3)(random);
      const char* texts[] = {"A", "B"};
      events.push_back({at, code, texts[std::uniform_int_distribution<int>(0, 1)(random)],
                        1u << std::uniform_int_distribution<int>(0, 3)(random)});
    }
    ExpectAsModel(l, events);
  }
}

// --- with a writer ---------------------------------------------------------------

TEST(SummarizingSubscriberTest, LinesApartFromTheTimePrefixAreRepeats) {
  auto inner = std::make_shared<CollectingSubscriber>();
  auto summarizing = std::make_shared<SummarizingSubscriber>(inner);
  auto log = std::make_shared<cLog>(0x1u, true);  // the time prefix differs line to line
  log->add__event_log(summarizing->Handler());
  for (int i = 0; i < 3; ++i) {
    log->write(0x1, 4, u"connection refused");
    std::this_thread::sleep_for(2ms);  // another millisecond in the prefix
  }
  log->write(0x1, 4, u"connection refusec");  // one letter apart: no repeat
  log->remove__event_log(summarizing->Handler());
  const std::vector<Line> lines = inner->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text.substr(24), "connection refused");
  EXPECT_EQ(lines[1], (Line{Repeated(2), 4, 0x1}));
  EXPECT_EQ(lines[2].text.substr(24), "connection refusec");
  EXPECT_EQ(summarizing->get_suppressed(), 2u);
}

// On the default clock, a writer's question about a line well inside the
// window is answered from a coarse clock, which runs behind; the window's
// end is still told exactly: a repeat just before the end is left out, one
// just past it passes.
TEST(SummarizingSubscriberTest, TheDefaultClockEndsTheWindowExactly) {
  constexpr auto kWindow = 400ms;
  constexpr auto kBeforeEnd = 50ms;  // less than the coarse reading's allowance
  auto inner = std::make_shared<CollectingSubscriber>();
  SummarizingSubscriberOptions options;
  options.window = kWindow;
  auto summarizing = std::make_shared<SummarizingSubscriber>(inner, options);
  auto log = std::make_shared<cLog>(0x1u, false);
  log->add__event_log(summarizing->Handler());
  const auto wait_until = [](Clock::time_point t) {
    while (Clock::now() < t) std::this_thread::sleep_until(t);
  };
  std::vector<Line> expected;
  for (unsigned round = 0; round < 3; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const Clock::time_point before = Clock::now();
    log->write(0x1, 4, u"connection refused");  // passes: its window starts
    const Clock::time_point passed = Clock::now();
    if (round > 0) expected.push_back({Repeated(2), 4, 0x1});
    expected.push_back({"connection refused", 4, 0x1});
    log->write(0x1, 4, u"connection refused");  // at once
    wait_until(passed + kWindow - kBeforeEnd);
    log->write(0x1, 4, u"connection refused");  // just before the end
    if (Clock::now() - before >= kWindow) {
      GTEST_SKIP() << "the thread stalled past the window's end";
    }
    EXPECT_EQ(summarizing->get_suppressed(), 2 * (round + 1));
    wait_until(passed + kWindow);  // the next round's first line is past it
  }
  log->remove__event_log(summarizing->Handler());
  EXPECT_EQ(inner->lines(), expected);
}

TEST(SummarizingSubscriberTest, OnlyATimePrefixShapedSpanMayDiffer) {
  struct Row {
    const char16_t* a;
    const char16_t* b;
    bool repeat;
  };
  const Row rows[] = {
      {u"2026/12/24 10:00:00 001 x", u"2026/12/24 10:00:59 999 x", true},
      {u"srv - 2026/12/24 10:00:00 001 x", u"srv - 2027/01/01 00:00:00 000 x", true},
      {u"srw - 2026/12/24 10:00:00 001 x", u"srv - 2026/12/24 10:00:00 001 x", false},
      {u"2026/12/24 10:00:00 001 x", u"2026/12/24 10:00:00 001 y", false},  // after it
      {u"2026/12/24 10:00:00 001x", u"2026/12/24 10:00:00 002x", false},    // no blank: no prefix
      {u"a1", u"a2", false},
      {u"", u"", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(String(row.a).ToUtf8() + " | " + String(row.b).ToUtf8());
    auto inner = std::make_shared<CollectingSubscriber>();
    auto summarizing = std::make_shared<SummarizingSubscriber>(inner);
    summarizing->OnLog(nullptr, std::make_shared<eventArgsLog>(1, String(row.a)));
    summarizing->OnLog(nullptr, std::make_shared<eventArgsLog>(1, String(row.b)));
    EXPECT_EQ(summarizing->get_suppressed(), row.repeat ? 1u : 0u);
  }
}

TEST(SummarizingSubscriberTest, DestructionPassesPendingSummariesOn) {
  auto inner = std::make_shared<CollectingSubscriber>();
  {
    SummarizingSubscriberOptions options;
    options.rate = 1;
    auto summarizing = std::make_shared<SummarizingSubscriber>(inner, options);
    for (const char16_t* text : {u"a", u"a", u"b", u"c"}) {
      summarizing->OnLog(nullptr, std::make_shared<eventArgsLog>(2, String(text)));
    }
  }
  EXPECT_EQ(inner->texts(), (std::vector<std::string>{"a", Repeated(1), LeftOut(2, 2, 1)}));
}

// --- the writer asking before it composes ------------------------------------------

// An owner whose text the test sets (absent: ToString gives an absent
// text), counting the times it is asked; it throws for the text "throw".
class TextOwner : public Object {
 public:
  [[nodiscard]] String ToString() const override {
    ++asked_;
    if (text_ && *text_ == "throw") throw FormatException(u"no text");
    return text_ ? String::FromUtf8(*text_) : String();
  }
  void Set(std::optional<std::string> text) { text_ = std::move(text); }
  [[nodiscard]] int asked() const { return asked_; }

 private:
  std::optional<std::string> text_;
  mutable int asked_ = 0;
};

// `line` with its first span of the time prefix's form (if any) put as
// "<T>", so that lines made at different times compare equal.
std::string WithoutTime(const std::string& line) {
  constexpr std::string_view kShape = "DDDD/DD/DD DD:DD:DD DDD ";
  for (std::size_t at = 0; at + kShape.size() <= line.size(); ++at) {
    bool fits = true;
    for (std::size_t i = 0; i < kShape.size() && fits; ++i) {
      const char c = line[at + i];
      fits = kShape[i] == 'D' ? (c >= '0' && c <= '9') : c == kShape[i];
    }
    if (fits) return line.substr(0, at) + "<T>" + line.substr(at + kShape.size());
  }
  return line;
}

// How the subscriber is reached from the writer: through its Handler()
// alone or beside a subscriber that refuses every write by its mask (the
// writer asks it), or where the writer cannot ask it (a plain callback,
// inside a Tee, beside a subscriber that takes every write).
enum class Route { kHandler, kHandlerBesideRefusing, kPlainCallback, kInTee, kBesideTaking };

constexpr Route kRoutes[] = {Route::kHandler, Route::kHandlerBesideRefusing, Route::kPlainCallback,
                             Route::kInTee, Route::kBesideTaking};

// One write, with the writer's state it is made in.
struct Write {
  std::int64_t at_ms;
  std::int32_t code;
  std::string message;                       // UTF-8
  bool native = false;                       // written as UTF-8, else as text
  std::optional<std::string> owner = "srv";  // absent: no owner
  bool time = true;
  std::uint32_t bits = 0x1;
};

constexpr const char* kAbsentText = "(absent)";  // an owner whose text is absent

// What the writer makes of `w`, its time as "<T>".
std::string LineOf(const Write& w) {
  std::string line;
  if (w.owner) line = (*w.owner == kAbsentText ? "" : *w.owner) + " - ";
  if (w.time) line += "<T>";
  return WithoutTime(line + String::FromUtf8(w.message).ToUtf8());
}

struct WriterRun {
  std::vector<Line> lines;  // as passed on, each time as "<T>"
  std::uint64_t suppressed = 0;
  int owner_asked = 0;
  std::size_t taken_beside = 0;  // records the subscriber beside it took
};

WriterRun RunThroughWriter(Route route, Limits limits, const std::vector<Write>& writes) {
  constexpr std::int64_t kStart = 3'600'000;
  FakeClock clock;
  auto inner = std::make_shared<CollectingSubscriber>();
  SummarizingSubscriberOptions options;
  options.window = std::chrono::milliseconds(limits.window_ms);
  options.rate = limits.rate;
  options.burst = limits.burst;
  options.clock = clock.Source();
  auto summarizing = std::make_shared<SummarizingSubscriber>(inner, options);
  auto owner = std::make_shared<TextOwner>();
  auto log = std::make_shared<cLog>(0xFu, true);
  auto refusing = std::make_shared<StreamSubscriber>(2, false, 0x80u);  // no write has 0x80
  auto taking = std::make_shared<CollectingSubscriber>();
  auto tee = std::make_shared<Tee>(summarizing);
  const eventHandlerLog plain(summarizing, &SummarizingSubscriber::OnLog);
  switch (route) {
    case Route::kHandler:
      log->add__event_log(summarizing->Handler());
      break;
    case Route::kHandlerBesideRefusing:
      log->add__event_log(refusing->Handler());
      log->add__event_log(summarizing->Handler());
      break;
    case Route::kPlainCallback:
      log->add__event_log(plain);
      break;
    case Route::kInTee:
      log->add__event_log(tee->Handler());
      break;
    case Route::kBesideTaking:
      log->add__event_log(summarizing->Handler());
      log->add__event_log(taking->Handler());
      break;
  }
  for (const Write& w : writes) {
    clock.Set(kStart + w.at_ms);
    owner->Set(w.owner == kAbsentText ? std::nullopt : w.owner);
    log->set_owner(w.owner ? owner : nullptr);
    log->set_display_time(w.time);
    if (w.native) {
      log->write(w.bits, w.code, w.message.c_str());
    } else {
      log->write(w.bits, w.code, String::FromUtf8(w.message));
    }
  }
  clock.Set(kStart + (writes.empty() ? 0 : writes.back().at_ms));
  summarizing->Flush();
  WriterRun run;
  for (Line line : inner->lines()) {
    line.text = WithoutTime(line.text);
    run.lines.push_back(line);
  }
  run.suppressed = summarizing->get_suppressed();
  run.owner_asked = owner->asked();
  run.taken_beside = taking->lines().size();
  return run;
}

struct WriterScenario {
  const char* name;
  Limits limits;
  std::vector<Write> writes;
};

const std::string kLongNative(600, 'x');  // longer than what is decoded to be compared

const WriterScenario kWriterScenarios[] = {
    {"a flood of one line, then another",
     {},
     {{0, 1, "refused"}, {1, 1, "refused"}, {2, 1, "refused"}, {3, 1, "accepted"}}},
    {"a line that starts the last one is another line",
     {},
     {{0, 1, "mm"}, {0, 1, "m"}, {0, 1, "mm"}}},
    // Lines are compared as text: where the owner's text ends is not kept.
    {"the separator is part of the line",
     {},
     {{0, 1, "x:::m", false, std::nullopt, false},
      {0, 1, "m", false, "x", false},
      {0, 1, "x - m", false, std::nullopt, false}}},
    {"another owner text is another line",
     {},
     {{0, 1, "m", false, "a"},
      {0, 1, "m", false, "a"},
      {0, 1, "m", false, "b"},
      {0, 1, "m", false, "b"},
      {0, 1, "m", false, std::nullopt},
      {0, 1, "m", false, std::nullopt},
      {0, 1, "m", false, "a"}}},
    {"an empty owner text and an absent one make one line",
     {},
     {{0, 1, "m", false, ""}, {0, 1, "m", false, kAbsentText}, {0, 1, "m", false, ""}}},
    {"the time display on and off",
     {},
     {{0, 1, "m", false, "a", true},
      {0, 1, "m", false, "a", true},
      {0, 1, "m", false, "a", false},
      {0, 1, "m", false, "a", false},
      {0, 1, "m", false, std::nullopt, false},
      {0, 1, "m", false, std::nullopt, true},
      {0, 1, "m", false, std::nullopt, true}}},
    // "\xff" decodes to U+FFFD, as the text "\xef\xbf\xbd" holds it.
    {"text and native forms of one line are one line",
     {},
     {{0, 1, "caf\xc3\xa9", false},
      {0, 1, "caf\xc3\xa9", true},
      {0, 1, "caf\xc3\xa9", false},
      {0, 1, "\xff", true},
      {0, 1, "\xef\xbf\xbd", false},
      {0, 1, "\xff", true}}},
    // Each byte of the native lines read as a unit would equal the text
    // line before it.
    {"native lines are compared decoded",
     {},
     {{0, 1, "\xc3\x83\xc2\xa9", false},
      {0, 1, "\xc3\xa9", true},
      {0, 1, "\xc3\xbf", false},
      {0, 1, "\xff", true}}},
    {"a long native line", {}, {{0, 1, kLongNative, true}, {0, 1, kLongNative, true}}},
    {"codes and bits",
     {},
     {{0, 1, "m", false, "a", true, 0x1},
      {0, 1, "m", false, "a", true, 0x2},
      {0, 1, "m", false, "a", true, 0x4},
      {0, 2, "m", false, "a", true, 0x8},
      {0, 2, "m", false, "a", true, 0x1}}},
    {"the window ends", {}, {{0, 1, "m"}, {4999, 1, "m"}, {5000, 1, "m"}, {5001, 1, "m"}}},
    {"no window", {0, 0, 0}, {{0, 1, "m"}, {0, 1, "m"}}},
    {"repeats and a rate",
     {5000, 10, 1},
     {{0, 5, "a"},
      {0, 5, "a"},
      {0, 5, "b"},
      {0, 5, "b"},
      {0, 5, "c"},
      {150, 5, "c"},
      {300, 5, "d"}}},
    // Without the time display, a span of the prefix's form anywhere may
    // differ: in the message, in the owner's text, across its separator.
    {"a time-shaped message without the time display",
     {},
     {{0, 1, "2026/12/24 10:00:00 001 x", false, "a", false},
      {0, 1, "2027/01/01 00:00:00 000 x", true, "a", false},
      {0, 1, "2027/01/01 00:00:00 000 y", false, "a", false},
      {0, 1, "2027/01/01 00:00:00 0a0 y", true, "a", false}}},  // not of the form
    {"a time-shaped owner text",
     {},
     {{0, 1, "m", false, "2026/12/24 10:00:00 001 ", false},
      {0, 1, "m", false, "2026/12/24 10:00:00 002 ", false},
      {0, 1, "m", false, "2026/12/24 10:00:00 003", false},
      {0, 1, "m", false, "2026/12/24 10:00:00 004", false}}},
};

// Whether the writer asks or hands the record, the sequence passed on and
// the count left out are the model's; the owner is asked once a write.
TEST(SummarizingSubscriberTest, EveryRouteFromAWriterGivesTheModelsSequence) {
  for (const WriterScenario& s : kWriterScenarios) {
    SCOPED_TRACE(s.name);
    Model model(s.limits);
    int owned = 0;
    for (const Write& w : s.writes) {
      model.Take({w.at_ms, w.code, LineOf(w), w.bits});
      owned += w.owner ? 1 : 0;
    }
    model.Flush(s.writes.back().at_ms);
    for (const Route route : kRoutes) {
      SCOPED_TRACE(::testing::Message() << "route " << static_cast<int>(route));
      const WriterRun run = RunThroughWriter(route, s.limits, s.writes);
      EXPECT_EQ(run.lines, model.out);
      EXPECT_EQ(run.suppressed, model.suppressed);
      EXPECT_EQ(run.owner_asked, owned);
      EXPECT_EQ(run.taken_beside, route == Route::kBesideTaking ? s.writes.size() : 0u);
    }
  }
}

// The same on random sequences that change the owner, the time display
// and the form from one write to the next.
TEST(SummarizingSubscriberTest, LongRandomWriterSequencesGiveTheModelsSequence) {
  const Limits limits[] = {{1000, 0, 0}, {1000, 4, 3}};
  const std::optional<std::string> owners[] = {std::nullopt, "a", "b", "", kAbsentText};
  // The last two: the second's bytes read one by one as units are the
  // first's text.
  const char* messages[] = {"A", "B", "\xc3\x83\xc2\xa9", "\xc3\xa9"};
  std::mt19937 random(54321);
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  for (const Limits& l : limits) {
    SCOPED_TRACE(::testing::Message() << "window " << l.window_ms << " rate " << l.rate);
    std::vector<Write> writes;
    std::int64_t at = 0;
    Write next{0, 1, messages[0]};
    for (int i = 0; i < 1500; ++i) {
      at += pick(4) == 0 ? pick(700) : 0;
      next.at_ms = at;
      // One thing at a time changes, so that many lines differ from the
      // last in one part only.
      switch (pick(8)) {
        case 0:
          next.code = 1 + pick(2);
          break;
        case 1:
          next.message = messages[pick(4)];
          break;
        case 2:
          next.owner = owners[pick(5)];
          break;
        case 3:
          next.time = !next.time;
          break;
        case 4:
          next.bits = 1u << pick(4);
          break;
        default:
          break;  // a repeat, unless the window has ended
      }
      next.native = pick(2) == 0;
      writes.push_back(next);
    }
    Model model(l);
    for (const Write& w : writes) model.Take({w.at_ms, w.code, LineOf(w), w.bits});
    model.Flush(writes.back().at_ms);
    for (const Route route : {Route::kHandler, Route::kPlainCallback}) {
      SCOPED_TRACE(::testing::Message() << "route " << static_cast<int>(route));
      const WriterRun run = RunThroughWriter(route, l, writes);
      EXPECT_EQ(run.lines, model.out);
      EXPECT_EQ(run.suppressed, model.suppressed);
    }
  }
}

// The writer asks before it composes: a repeat makes no line, no record,
// no allocation, and still counts; the next line passes the summary on.
void ExpectRepeatsAllocateNothing(bool beside_refusing) {
  auto inner = std::make_shared<CollectingSubscriber>();
  auto summarizing = std::make_shared<SummarizingSubscriber>(inner);
  auto refusing = std::make_shared<StreamSubscriber>(2, false, 0x80u);
  auto log = std::make_shared<cLog>(0x1u, true);
  log->set_owner(std::make_shared<TextOwner>());
  if (beside_refusing) log->add__event_log(refusing->Handler());
  log->add__event_log(summarizing->Handler());
  log->write(0x1, 3, u"connection refused");
  log->write(0x1, 3, "connection refused");  // the native form: the same line
  {
    const AllocationScope allocations;
    for (int i = 0; i < 10; ++i) {
      log->write(0x1, 3, u"connection refused");
      log->write(0x1, 3, "connection refused");
    }
    EXPECT_EQ(allocations.Count(), 0u);
  }
  log->write(0x1, 3, u"connected");
  log->remove__event_log(summarizing->Handler());
  EXPECT_EQ(summarizing->get_suppressed(), 21u);
  const std::vector<std::string> texts = inner->texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1], Repeated(21));
}

// So also beside a subscriber that refuses the write by its mask.
TEST(SummarizingSubscriberTest, ARepeatTheWriterAsksAboutAllocatesNothing) {
  for (const Route route : {Route::kHandler, Route::kHandlerBesideRefusing}) {
    SCOPED_TRACE(::testing::Message() << "route " << static_cast<int>(route));
    ExpectRepeatsAllocateNothing(route == Route::kHandlerBesideRefusing);
  }
}

// With the time display on and the owner's text of the time prefix's form,
// that span may differ but the writer's time prefix after it may not.
TEST(SummarizingSubscriberTest, BehindATimeShapedOwnerTheTimePrefixCounts) {
  for (const Route route : {Route::kHandler, Route::kPlainCallback}) {
    SCOPED_TRACE(::testing::Message() << "route " << static_cast<int>(route));
    auto inner = std::make_shared<CollectingSubscriber>();
    auto summarizing = std::make_shared<SummarizingSubscriber>(inner);
    auto owner = std::make_shared<TextOwner>();
    auto log = std::make_shared<cLog>(0x1u, true);
    log->set_owner(owner);
    const eventHandlerLog handler =
        route == Route::kHandler ? summarizing->Handler()
                                 : eventHandlerLog(summarizing, &SummarizingSubscriber::OnLog);
    log->add__event_log(handler);
    owner->Set("2026/12/24 10:00:00 001 ");
    log->write(0x1, u"m");
    std::this_thread::sleep_for(2ms);  // another millisecond in the writer's prefix
    owner->Set("2026/12/24 10:00:00 002 ");
    log->write(0x1, u"m");
    log->remove__event_log(handler);
    EXPECT_EQ(summarizing->get_suppressed(), 0u);
    EXPECT_EQ(inner->lines().size(), 2u);
  }
}

// An owner whose ToString raises: the write is traced as before and
// reaches no subscriber, whether or not the writer can ask.
TEST(SummarizingSubscriberTest, AnOwnerThatRaisesIsTracedOnEveryRoute) {
  for (const Route route : {Route::kHandler, Route::kPlainCallback}) {
    SCOPED_TRACE(::testing::Message() << "route " << static_cast<int>(route));
    TraceCapture trace;
    const WriterRun run = RunThroughWriter(
        route, {}, {{0, 1, "m", false, "a"}, {0, 1, "m", false, "throw"}, {0, 1, "m", false, "a"}});
    EXPECT_EQ(run.lines, (std::vector<Line>{{"a - <T>m", 1, 1}, {Repeated(1), 1, 1}}));
    EXPECT_EQ(run.suppressed, 1u);
    ASSERT_EQ(trace.Lines().size(), 1u);
    EXPECT_EQ(trace.Lines()[0].rfind("EXCEPTION in external cLog event handler :no text", 0), 0u);
  }
}

// --- errors, re-entrance, threads ---------------------------------------------------

TEST(SummarizingSubscriberTest, AnErrorOfTheWrappedSubscriberIsTracedAndCounted) {
  TraceCapture trace;
  auto inner = std::make_shared<CollectingSubscriber>([](const eventArgsLog& e) {
    if (e.get_message().ToUtf8() == "bad") throw FormatException(u"inner refuses");
  });
  auto summarizing = std::make_shared<SummarizingSubscriber>(inner);
  auto log = std::make_shared<cLog>(0x1u, false);
  log->add__event_log(summarizing->Handler());
  log->write(0x1, u"bad");
  log->write(0x1, u"good");
  log->remove__event_log(summarizing->Handler());
  EXPECT_EQ(inner->texts(), (std::vector<std::string>{"bad", "good"}));
  EXPECT_EQ(summarizing->get_failures(), 1u);
  ASSERT_EQ(trace.Lines().size(), 1u);  // the subscriber's line, not the writer's
  EXPECT_EQ(trace.Lines()[0],
            "SummarizingSubscriber: the wrapped subscriber failed: inner refuses");
}

// The wrapped subscriber writes back into the summarizing one, which must
// not hold its lock meanwhile. A deadlock ends the program (it cannot be
// undone).
TEST(SummarizingSubscriberTest, TheWrappedSubscriberRunsOutsideTheLock) {
  std::shared_ptr<SummarizingSubscriber> summarizing;
  auto inner = std::make_shared<CollectingSubscriber>([&](const eventArgsLog& e) {
    if (e.get_message().ToUtf8() == "outer") {
      summarizing->OnLog(nullptr, std::make_shared<eventArgsLog>(2, String(u"inner")));
      summarizing->Flush();
    }
  });
  summarizing = std::make_shared<SummarizingSubscriber>(inner);
  testing::RunOrAbort(20s, "deadlock: the wrapped subscriber ran under the lock", [&] {
    summarizing->OnLog(nullptr, std::make_shared<eventArgsLog>(1, String(u"dup")));
    summarizing->OnLog(nullptr, std::make_shared<eventArgsLog>(1, String(u"dup")));
    summarizing->OnLog(nullptr, std::make_shared<eventArgsLog>(1, String(u"outer")));
  });
  EXPECT_EQ(inner->texts(), (std::vector<std::string>{"dup", Repeated(1), "outer", "inner"}));
}

// Four threads, one clock instant: first all write one shared line, of
// which exactly one passes, whatever the interleaving; then each writes
// distinct lines with a code of its own, of which `burst` pass.
TEST(SummarizingSubscriberTest, FourThreadsCountEveryRecordOnce) {
  constexpr int kThreads = 4;
  constexpr std::uint64_t kPerThread = 2000;
  constexpr std::uint32_t kBurst = 5;
  FakeClock clock;
  auto inner = std::make_shared<CollectingSubscriber>();
  SummarizingSubscriberOptions options;
  options.rate = 1;
  options.burst = kBurst;
  options.clock = clock.Source();
  auto summarizing = std::make_shared<SummarizingSubscriber>(inner, options);
  auto log = std::make_shared<cLog>(0x1u, false);
  log->add__event_log(summarizing->Handler());
  {
    std::barrier phase(kThreads);
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (std::uint64_t i = 0; i < kPerThread; ++i) log->write(0x1, 0, u"shared line");
        phase.arrive_and_wait();
        for (std::uint64_t i = 0; i < kPerThread; ++i) {
          log->write(0x1, 100 + t, String::FromUtf8(std::to_string(i)));
        }
      });
    }
  }
  summarizing->Flush();
  log->remove__event_log(summarizing->Handler());
  std::map<std::string, int> seen;
  std::map<std::int32_t, std::uint64_t> passed;
  for (const Line& line : inner->lines()) {
    if (line.code >= 100 && line.text.find(' ') == std::string::npos) {
      ++passed[line.code];
    } else {
      ++seen[line.text];
    }
  }
  std::map<std::string, int> expected = {{"shared line", 1},
                                         {Repeated(kThreads * kPerThread - 1), 1}};
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(passed[100 + t], kBurst);
    ++expected[LeftOut(kPerThread - kBurst, 100 + t, 1)];
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(summarizing->get_suppressed(),
            kThreads * kPerThread - 1 + kThreads * (kPerThread - kBurst));
}

}  // namespace
}  // namespace Korvane
