// writeString on one writer racing native writes on the same writer: both
// use the writer's codec, so the conversion must run under the writer's
// lock. Bounded in threads and writes; meant to run under ThreadSanitizer
// too, which also reports the race itself.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

TEST(WriteStringRaceTest, ConversionsOnOneWriterNeverMix) {
  const std::string converted = Filled("\xC3\xA9-writeString-", 40);  // writeString
  const std::string native = Filled("\xE2\x82\xAC-native-text", 40);  // write, same length
  ASSERT_EQ(converted.size(), native.size());
  auto log = std::make_shared<cLog>(0x1u, false);
  auto subscriber = RecordingSubscriber::Make();
  log->add__event_log(subscriber->Handler());
  // Grown once here, so the threads race on the conversions themselves.
  log->writeString(0x1u, 1, converted.c_str());
  log->write(0x1u, 2, native.c_str());

  auto run = [&](bool use_write_string) {
    return std::async(std::launch::async, [&log, &converted, &native, use_write_string] {
      for (int i = 0; i < kWrites; ++i) {
        if (use_write_string) {
          log->writeString(0x1u, 1, converted.c_str());
        } else {
          log->write(0x1u, 2, native.c_str());
        }
      }
    });
  };
  std::future<void> a = run(true);
  std::future<void> b = run(false);
  // A write takes microseconds; minutes mean a deadlock, which cannot be
  // undone, so the program ends.
  for (std::future<void>* done : {&a, &b}) {
    if (done->wait_for(120s) != std::future_status::ready) {
      ADD_FAILURE() << "the writes did not finish: deadlock";
      std::abort();
    }
    done->get();
  }

  const String expected_converted = String::FromNative(converted.c_str());
  const String expected_native = String::FromNative(native.c_str());
  ASSERT_EQ(subscriber->calls.size(), static_cast<std::size_t>(2 * kWrites + 2));
  int garbled = 0;
  for (const RecordingSubscriber::Call& call : subscriber->calls) {
    const String& text = call.record->get_message();
    const bool ok =
        call.record->get_code() == 1 ? text == expected_converted : text == expected_native;
    if (!ok) ++garbled;
  }
  EXPECT_EQ(garbled, 0) << "records whose text mixes the two conversions";
}

}  // namespace
}  // namespace Korvane
