// Formatted writes: the same record and count as the native write of the
// same bytes, nothing formatted when the category is disabled.
#include "Korvane/LogFormat.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "RecordingSubscriber.h"
#include "TraceCapture.h"

namespace {

// An argument that counts how often it is formatted, and can refuse.
struct Probe {
  int* formatted;
  bool fail = false;
};

}  // namespace

template <>
struct fmt::formatter<Probe> : fmt::formatter<int> {
  auto format(const Probe& p, fmt::format_context& ctx) const -> decltype(ctx.out()) {
    ++*p.formatted;
    if (p.fail) throw std::runtime_error("probe refuses");
    return fmt::formatter<int>::format(*p.formatted, ctx);
  }
};

namespace Korvane {
namespace {

using testing::NamedOwner;
using testing::RecordingSubscriber;
using testing::TraceCapture;

// Two writers set up alike (owner, time display), each with its own
// recording subscriber: one for the formatted write, one for the native
// write of the same bytes.
class LogFormatTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    for (auto* side : {&formatted_, &native_}) {
      side->log = std::make_shared<cLog>(0x1u, GetParam());
      side->log->set_owner(std::make_shared<NamedOwner>(String(u"srv")));
      side->sub = RecordingSubscriber::Make();
      side->log->add__event_log(side->sub->Handler());
    }
  }

  // The record texts of both sides, less the 24-character time prefix that
  // follows "srv - " when the time display is on.
  static std::string Body(const RecordingSubscriber& sub) {
    std::string text = sub.Texts().at(0);
    if (text.size() >= 6 + 24 && text.compare(0, 6, "srv - ") == 0 && text[6 + 4] == '/') {
      text.erase(6, 24);
    }
    return text;
  }

  struct Side {
    std::shared_ptr<cLog> log;
    std::shared_ptr<RecordingSubscriber> sub;
  };
  Side formatted_, native_;
};

TEST_P(LogFormatTest, MatchesTheNativeWriteOfTheSameBytes) {
  struct Case {
    const char* what;
    std::int32_t (*write)(cLog&);  // the formatted write
    std::string bytes;             // what it formats to
  };
  const std::string long_text(3000, 'x');  // past the stack buffer: the heap path
  const Case cases[] = {
      {"string and int",
       [](cLog& log) { return log.write(0x1u, 7, "{} sent {} bytes", "alice", 42); },
       "alice sent 42 bytes"},
      {"no code", [](cLog& log) { return log.write(0x1u, "{:>5}|{:.2f}", 3, 2.5); }, "    3|2.50"},
      {"UTF-8 passes through",
       [](cLog& log) { return log.write(0x1u, 7, "{} \xe2\x82\xac", "caf\xc3\xa9"); },
       "caf\xc3\xa9 \xe2\x82\xac"},
      {"formats to nothing", [](cLog& log) { return log.write(0x1u, 7, "{}", ""); }, ""},
      {"longer than the stack line",
       [](cLog& log) { return log.write(0x1u, 7, "{}{}", std::string(3000, 'x'), 1); },
       long_text + "1"},
      // Bare places for text and integers are written without fmt's pass
      // over the format; anything else goes through fmt. Both as fmt has it.
      {"integers at their ends",
       [](cLog& log) {
         return log.write(0x1u, 7, "{}|{}|{}|{}", std::numeric_limits<int>::min(),
                          std::numeric_limits<long long>::min(),
                          std::numeric_limits<unsigned long long>::max(), 0u);
       },
       fmt::format("{}|{}|{}|{}", std::numeric_limits<int>::min(),
                   std::numeric_limits<long long>::min(),
                   std::numeric_limits<unsigned long long>::max(), 0u)},
      {"short and long integers",
       [](cLog& log) {
         return log.write(0x1u, 7, "{}{} {} {}", static_cast<short>(-5),
                          static_cast<unsigned short>(65535), -123456789L, 42UL);
       },
       "-565535 -123456789 42"},
      {"places side by side and at both ends",
       [](cLog& log) {
         return log.write(0x1u, 7, "{}{}{}", std::string("a"), std::string_view("b"), 3);
       },
       "ab3"},
      {"escaped braces", [](cLog& log) { return log.write(0x1u, 7, "{{{}}} {{}}", 5); }, "{5} {}"},
      {"a place with options", [](cLog& log) { return log.write(0x1u, 7, "{} {:>4}", 1, 2); },
       "1    2"},
      {"numbered places", [](cLog& log) { return log.write(0x1u, 7, "{1} {0}", 1, 2); }, "2 1"},
      {"bool and char", [](cLog& log) { return log.write(0x1u, 7, "{} {}", true, 'x'); }, "true x"},
      {"an argument no place names", [](cLog& log) { return log.write(0x1u, 7, "<{}>", 1, 2); },
       "<1>"},
      {"a C string beside an integer",
       [](cLog& log) { return log.write(0x1u, 7, "{} {}", "text", 4); }, "text 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const std::int32_t formatted_count = c.write(*formatted_.log);
    const std::int32_t native_count = native_.log->write(0x1u, 7, c.bytes.c_str());
    EXPECT_EQ(formatted_count, native_count);
    ASSERT_EQ(formatted_.sub->calls.size(), 1u);
    ASSERT_EQ(native_.sub->calls.size(), 1u);
    EXPECT_EQ(Body(*formatted_.sub), Body(*native_.sub));
    EXPECT_EQ(formatted_.sub->calls[0].record->get_code(),
              std::string(c.what) == "no code" ? 0 : 7);
  }
}

// The formatted bytes are written with the length the formatting made:
// zero bytes inside stay (as U+0000), where native text would end, and the
// count is every byte.
TEST_P(LogFormatTest, ZeroBytesInsideTheMessageAreKept) {
  struct Case {
    const char* what;
    std::string argument;
    std::u16string body;  // after the owner and time prefixes
  };
  const Case cases[] = {
      {"one zero", std::string(1, '\0'), std::u16string(u"a\0b", 3)},
      {"zeros and text", std::string("x\0\0y", 4), std::u16string(u"ax\0\0yb", 6)},
      {"past the stack line", std::string(2000, '\0') + "z",
       u"a" + std::u16string(2000, u'\0') + u"zb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    EXPECT_EQ(formatted_.log->write(0x1u, 7, "a{}b", c.argument),
              static_cast<std::int32_t>(c.argument.size() + 2));
    ASSERT_EQ(formatted_.sub->calls.size(), 1u);
    const std::u16string_view line = formatted_.sub->calls[0].record->get_message().View();
    ASSERT_GE(line.size(), c.body.size());
    EXPECT_EQ(line.substr(line.size() - c.body.size()), c.body);
    EXPECT_EQ(line.size(), c.body.size() + 6 + (GetParam() ? 24 : 0));
  }
}

TEST_P(LogFormatTest, DisabledWriteFormatsNothing) {
  int formatted = 0;
  EXPECT_EQ(formatted_.log->write(0x2u, 7, "{}", Probe{&formatted}), 0);
  EXPECT_EQ(formatted_.log->write(0x2u, "{} {}", Probe{&formatted}, Probe{&formatted}), 0);
  EXPECT_EQ(formatted, 0);
  EXPECT_TRUE(formatted_.sub->calls.empty());

  formatted_.log->set_flag(0x2u);
  EXPECT_EQ(formatted_.log->write(0x2u, "{}", Probe{&formatted}), 1);
  EXPECT_EQ(formatted, 1);
  ASSERT_EQ(formatted_.sub->calls.size(), 1u);
  EXPECT_EQ(formatted_.sub->calls[0].record->get_code(), 0);
}

TEST_P(LogFormatTest, FormatterErrorPassesToTheCallerAndWritesNothing) {
  TraceCapture trace;
  int formatted = 0;
  EXPECT_THROW(formatted_.log->write(0x1u, 7, "{}", Probe{&formatted, true}), std::runtime_error);
  EXPECT_TRUE(formatted_.sub->calls.empty());
  EXPECT_TRUE(trace.Lines().empty());
  EXPECT_EQ(formatted_.log->write(0x1u, 7, "{}", 5), 1);  // the writer goes on
  EXPECT_EQ(formatted_.sub->calls.size(), 1u);
}

TEST_P(LogFormatTest, SubscriberErrorIsTracedAsForTheNativeForm) {
  TraceCapture trace;
  auto thrower = RecordingSubscriber::Make(
      [](const auto&, const auto&) { throw FormatException(u"subscriber refuses"); });
  formatted_.log->add__event_log(thrower->Handler());
  EXPECT_EQ(formatted_.log->write(0x1u, 7, "{} sent", "alice"), 10);
  const std::vector<std::string> lines = trace.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("EXCEPTION in external cLog event handler :subscriber refuses", 0), 0u)
      << lines[0];
}

INSTANTIATE_TEST_SUITE_P(TimeDisplay, LogFormatTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "TimeOn" : "TimeOff"; });

}  // namespace
}  // namespace Korvane
