#include "Korvane/runtime/Trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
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

// Standard error becomes a full pipe, so a thread writing an entry waits in
// write(2), a cancellation point, where it is cancelled. The unwinding must
// end that thread (pthread_join sees PTHREAD_CANCELED); swallowing it would
// abort the process. Exits 0 when it went well.
[[noreturn]] void CancelAThreadWritingToAFullPipe() {
  int fds[2];
  if (pipe(fds) != 0 || dup2(fds[1], STDERR_FILENO) < 0) std::_Exit(3);
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const char block[4096] = {};
  while (write(fds[1], block, sizeof block) > 0) {
  }
  fcntl(fds[1], F_SETFL, 0);
  pthread_t writer;
  auto body = [](void*) -> void* {
    Trace::WriteLine(u"an entry that does not fit");
    return nullptr;
  };
  if (pthread_create(&writer, nullptr, body, nullptr) != 0) std::_Exit(3);
  pthread_cancel(writer);
  // Then drain the pipe, so that a thread that failed to unwind can still
  // write why it aborts the process.
  std::thread([fd = fds[0]] {
    char sink[4096];
    while (read(fd, sink, sizeof sink) > 0) {
    }
  }).detach();
  void* result = nullptr;
  pthread_join(writer, &result);
  std::_Exit(result == PTHREAD_CANCELED ? 0 : 2);
}

TEST(TraceDeathTest, CancellingAThreadWhileItWritesEndsThatThreadOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CancelAThreadWritingToAFullPipe(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Korvane
