// writeString on one writer racing writeString or native writes on the
// same writer: writeString converts through the writer's one codec, so the
// conversion must run under the writer's lock. Bounded in threads and
// writes; meant to run under ThreadSanitizer too, which also reports the
// race itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HangGuard.h"
#include "Korvane/Log.h"
#include "RecordingSubscriber.h"
#include "Sanitizers.h"

namespace Korvane {
namespace {

using testing::RecordingSubscriber;
using namespace std::chrono_literals;

#if defined(KORVANE_UNDER_TSAN)
constexpr int kWrites = 200;
#else
constexpr int kWrites = 2000;
#endif

// Two texts of equal length whose conversions overwrite the same scratch
// bytes: a record made from a half-converted buffer mixes them. Longer than
// the codec's first 256 bytes, and non-ASCII, so both grow and decode.
std::string Filled(const char* unit, std::size_t repeats) {
  std::string text;
  for (std::size_t i = 0; i < repeats; ++i) text += unit;
  return text;
}

// How a racing thread writes its text.
enum class Via { kWriteString, kNative };

struct Racer {
  std::string text;
  Via via = Via::kWriteString;
  std::int32_t code = 0;
};

struct RaceCase {
  const char* name = nullptr;
  Racer first;
  Racer second;
};

// Two writeString threads share the codec's scratch buffer; a native
// writer does not touch it, but its records must not pick up the other
// thread's conversion either.
const RaceCase kRaces[] = {
    {"two writeString threads",
     {Filled("\xC3\xA9-first-thread-", 40), Via::kWriteString, 1},
     {Filled("\xE2\x82\xAC-secondthread", 40), Via::kWriteString, 2}},
    {"writeString against the native write",
     {Filled("\xC3\xA9-writeString-", 40), Via::kWriteString, 1},
     {Filled("\xE2\x82\xAC-native-text", 40), Via::kNative, 2}},
};

TEST(WriteStringRaceTest, ConversionsOnOneWriterNeverMix) {
  for (const RaceCase& race : kRaces) {
    SCOPED_TRACE(race.name);
    ASSERT_EQ(race.first.text.size(), race.second.text.size());
    auto log = std::make_shared<cLog>(0x1u, false);
    auto subscriber = RecordingSubscriber::Make();
    log->add__event_log(subscriber->Handler());
    auto write = [&log](const Racer& racer) {
      if (racer.via == Via::kWriteString) {
        log->writeString(0x1u, racer.code, racer.text.c_str());
      } else {
        log->write(0x1u, racer.code, racer.text.c_str());
      }
    };
    // Grown once here, so the threads race on the conversions themselves.
    write(race.first);
    write(race.second);

    auto run = [&write](const Racer& racer) {
      return std::async(std::launch::async, [&write, &racer] {
        for (int i = 0; i < kWrites; ++i) write(racer);
      });
    };
    std::future<void> a = run(race.first);
    std::future<void> b = run(race.second);
    // A write takes microseconds; minutes mean a deadlock, which cannot be
    // undone, so the program ends.
    for (std::future<void>* done : {&a, &b}) {
      testing::FinishOrAbort(*done, 120s, "the writes did not finish: deadlock");
    }

    const String expected_first = String::FromNative(race.first.text.c_str());
    const String expected_second = String::FromNative(race.second.text.c_str());
    ASSERT_EQ(subscriber->calls.size(), static_cast<std::size_t>(2 * kWrites + 2));
    int garbled = 0;
    for (const RecordingSubscriber::Call& call : subscriber->calls) {
      const String& text = call.record->get_message();
      const bool ok = call.record->get_code() == race.first.code ? text == expected_first
                                                                 : text == expected_second;
      if (!ok) ++garbled;
    }
    EXPECT_EQ(garbled, 0) << "records whose text mixes the two conversions";
  }
}

}  // namespace
}  // namespace Korvane
