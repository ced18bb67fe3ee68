#include "Korvane/runtime/Trace.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TraceCapture.h"

namespace Korvane {
namespace {

TEST(TraceTest, ListenerReceivesEachEntryAndIsRestored) {
  {
    testing::TraceCapture outer;
    {
      testing::TraceCapture inner;
      Trace::WriteLine(u"one");
      Trace::WriteLine(u"two\nlines");
      EXPECT_EQ(inner.Lines(), (std::vector<std::string>{"one", "two\nlines"}));
    }
    Trace::WriteLine(u"three");
    EXPECT_EQ(outer.Lines(), std::vector<std::string>{"three"});
  }
  EXPECT_FALSE(Trace::SetListener(Trace::Listener()));  // back to standard error
}

TEST(TraceTest, ThrowingListenerIsIgnored) {
  auto previous = Trace::SetListener([](const String&) { throw std::runtime_error("boom"); });
  EXPECT_NO_THROW(Trace::WriteLine(u"x"));
  Trace::SetListener(previous);
}

TEST(TraceTest, EntriesFromManyThreadsAllArrive) {
  testing::TraceCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) Trace::WriteLine(u"entry");
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(capture.Lines().size(), 800u);
}

}  // namespace
}  // namespace Korvane
