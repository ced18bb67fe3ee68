// StreamSubscriber: one line per record on a descriptor, failures traced
// once and counted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "Korvane/Subscribers.h"
#include "SubscriberTestSupport.h"
#include "TraceCapture.h"

namespace Korvane {
namespace {

using testing::PlainWriter;
using testing::TraceCapture;

// A pipe whose read end the test drains.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_.data(), O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  }
  ~Pipe() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  [[nodiscard]] int read_end() const { return fds_[0]; }
  [[nodiscard]] int write_end() const { return fds_[1]; }
  void CloseWriteEnd() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }
  // Everything written, once the write end is closed.
  std::string ReadAll() {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  std::array<int, 2> fds_{-1, -1};
};

TEST(StreamSubscriberTest, WritesEachRecordAsOneLine) {
  struct Case {
    const char* what;
    bool code_column;
    std::u16string message;
    std::string line;
  };
  const Case cases[] = {
      {"plain", false, u"invoice sent", "invoice sent\n"},
      {"code column", true, u"invoice sent", "7\tinvoice sent\n"},
      {"empty", false, u"", "\n"},
      {"two- and three-byte forms", false, u"caf\u00e9 \u20ac", "caf\xc3\xa9 \xe2\x82\xac\n"},
      {"surrogate pair", false, u"\U0001F600", "\xf0\x9f\x98\x80\n"},
      // ASCII goes four code units at a time: non-ASCII inside such a block.
      {"pair after seven ASCII", false, u"abcdefg\U0001F600hij", "abcdefg\xf0\x9f\x98\x80hij\n"},
      {"two bytes after five ASCII", false, u"abcde\u00e9fghijk",
       "abcde\xc3\xa9"
       "fghijk\n"},
      {"unpaired surrogates", false, std::u16string{u'a', 0xD800, u'b', 0xDC00},
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pipe pipe;
    auto log = PlainWriter();
    auto sub = std::make_shared<StreamSubscriber>(pipe.write_end(), c.code_column);
    log->add__event_log(sub->Handler());
    log->write(1u, 7, String(std::u16string_view(c.message)));
    pipe.CloseWriteEnd();
    EXPECT_EQ(pipe.ReadAll(), c.line);
    EXPECT_EQ(sub->get_failures(), 0u);
  }
}

TEST(StreamSubscriberTest, LongLineArrivesWhole) {
  Pipe pipe;
  auto sub = std::make_shared<StreamSubscriber>(pipe.write_end());
  const std::string text(200 * 1024, 'q');  // several times what the pipe holds
  std::string received;
  std::thread reader([&] { received = pipe.ReadAll(); });
  {
    auto log = PlainWriter();
    log->add__event_log(sub->Handler());
    log->write(1u, text.c_str());
  }
  pipe.CloseWriteEnd();
  reader.join();
  EXPECT_EQ(received, text + "\n");
}

void Interrupted(int /*signal*/) {}

// A long line of varied bytes into a small pipe drained slowly, while a
// signal whose handler has no SA_RESTART keeps interrupting the write: the
// write returns early with part of the line, or fails with EINTR, again and
// again. The line arrives whole and once: no chunk lost, none repeated.
TEST(StreamSubscriberTest, InterruptedAndPartialWritesDeliverTheLineOnce) {
  struct sigaction action {};
  action.sa_handler = Interrupted;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked write returns early
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  Pipe pipe;
  ASSERT_GE(::fcntl(pipe.write_end(), F_SETPIPE_SZ, 4096), 4096);
  // Numbered pieces: every stretch of the line is unlike every other.
  std::string text;
  for (int i = 0; text.size() < 256 * 1024; ++i) {
    char piece[16];
    std::snprintf(piece, sizeof piece, "%06d,", i);
    text += piece;
  }
  auto sub = std::make_shared<StreamSubscriber>(pipe.write_end());
  std::atomic<bool> written{false};
  std::string received;
  std::thread reader([&] {
    char buffer[1000];
    for (ssize_t n; (n = ::read(pipe.read_end(), buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(20));  // the writer blocks
    }
  });
  std::thread writer([&] {
    auto log = PlainWriter();
    log->add__event_log(sub->Handler());
    log->write(1u, text.c_str());
    written = true;
  });
  // A write that never ends is the fault: give up after a minute.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int signals = 0;
  while (!written) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the interrupted write did not end";
      std::abort();
    }
    ::pthread_kill(writer.native_handle(), SIGUSR1);
    ++signals;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  writer.join();
  pipe.CloseWriteEnd();
  reader.join();
  ::sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_GT(signals, 1);
  EXPECT_EQ(sub->get_failures(), 0u);
  ASSERT_EQ(received.size(), text.size() + 1);
  EXPECT_TRUE(received == text + "\n") << "the line arrived changed";
}

// A record whose line cannot be had for lack of memory is lost and
// counted: nothing raises into the writer, whose later subscribers are still
// called.
TEST(StreamSubscriberTest, RecordWithoutMemoryForItsLineIsCountedNotRaised) {
  TraceCapture trace;
  Pipe pipe;
  auto log = PlainWriter();
  auto sub = std::make_shared<StreamSubscriber>(pipe.write_end());
  testing::FailingAroundFirstCall failing(*log, sub->Handler());
  const std::string longer(4000, 'x');  // more than a line's room on the stack
  std::thread writer([&] {
    log->write(1u, longer.c_str());
    failing.Stop();
    log->write(1u, "kept");
  });
  writer.join();
  EXPECT_EQ(failing.AfterReached(), 2);
  EXPECT_EQ(sub->get_failures(), 1u);
  pipe.CloseWriteEnd();
  EXPECT_EQ(pipe.ReadAll(), "kept\n");
  EXPECT_LE(trace.Lines().size(), 1u);  // reported if there was memory for it
}

TEST(StreamSubscriberTest, FailureIsTracedOnceCountedAndClearsOnSuccess) {
  TraceCapture trace;
  Pipe pipe;
  // A descriptor number that is closed now and made valid later.
  const int fd = ::fcntl(pipe.write_end(), F_DUPFD_CLOEXEC, 100);
  ASSERT_GE(fd, 0);
  ::close(fd);
  auto log = PlainWriter();
  auto sub = std::make_shared<StreamSubscriber>(fd);
  log->add__event_log(sub->Handler());

  for (int i = 0; i < 3; ++i) EXPECT_EQ(log->write(1u, "lost"), 4);
  EXPECT_EQ(sub->get_failures(), 3u);
  ASSERT_EQ(trace.Lines().size(), 1u);
  EXPECT_NE(trace.Lines()[0].find("descriptor " + std::to_string(fd)), std::string::npos);

  ASSERT_EQ(::dup3(pipe.write_end(), fd, O_CLOEXEC), fd);
  log->write(1u, "kept");
  ::close(fd);
  EXPECT_EQ(::close(fd), -1);  // closed again: the next write fails anew
  log->write(1u, "lost again");
  EXPECT_EQ(sub->get_failures(), 4u);
  EXPECT_EQ(trace.Lines().size(), 2u);  // a new failure after a success is reported
  pipe.CloseWriteEnd();
  EXPECT_EQ(pipe.ReadAll(), "kept\n");
}

TEST(StreamSubscriberTest, DefaultsToStandardError) {
  const StreamSubscriber sub;
  EXPECT_EQ(sub.get_fd(), STDERR_FILENO);
}

}  // namespace
}  // namespace Korvane
