// Tee, and the setup it makes one statement: errors to the console,
// everything to a rotating file, one background thread, floods summarised.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "CollectingSubscriber.h"
#include "Korvane/Korvane.h"
#include "Korvane/runtime/Exception.h"
#include "SubscriberTestSupport.h"
#include "TraceCapture.h"

namespace Korvane {
namespace {

using testing::CollectingSubscriber;
using testing::Lines;
using testing::ReadFile;
using testing::TempFolder;
using testing::TraceCapture;
using Texts = std::vector<std::string>;

TEST(TeeTest, EverySubscriberGetsEveryRecordInOrderAndEachFlush) {
  auto a = std::make_shared<CollectingSubscriber>();
  auto b = std::make_shared<CollectingSubscriber>();
  b->set_mask(0x2);  // each still filters by its own mask
  auto tee = std::make_shared<Tee>(a, b);
  auto log = std::make_shared<cLog>(kAllCategories, false);
  log->add__event_log(tee->Handler());
  log->write(0x1, u"one");
  log->write(0x2, u"two");
  tee->Flush();
  log->remove__event_log(tee->Handler());
  EXPECT_EQ(a->texts(), (Texts{"one", "two"}));
  EXPECT_EQ(b->texts(), (Texts{"two"}));
  EXPECT_EQ(a->flushes(), 1);
  EXPECT_EQ(b->flushes(), 1);
}

TEST(TeeTest, ASubscriberThatRaisesKeepsNoOtherFromItsRecord) {
  TraceCapture trace;
  auto failing = std::make_shared<CollectingSubscriber>(
      [](const eventArgsLog&) { throw FormatException(u"disk on fire"); });
  auto after = std::make_shared<CollectingSubscriber>();
  auto tee = std::make_shared<Tee>(std::vector<std::shared_ptr<LogSubscriber>>{failing, after});
  tee->OnLog(nullptr, std::make_shared<eventArgsLog>(1, String(u"x")));  // raises nothing
  EXPECT_EQ(after->texts(), (Texts{"x"}));
  EXPECT_EQ(tee->get_failures(), 1u);
  EXPECT_EQ(trace.Lines(), (Texts{"Tee: a subscriber failed: disk on fire"}));
}

TEST(TeeTest, AnAbsentSubscriberIsRefused) {
  std::shared_ptr<CollectingSubscriber> none;
  auto some = std::make_shared<CollectingSubscriber>();
  EXPECT_THROW(Tee(some, none), ArgumentNullException);
  EXPECT_THROW(Tee(std::vector<std::shared_ptr<LogSubscriber>>{nullptr}), ArgumentNullException);
}

// The setup as a user writes it (the same statements as the README's), with
// the console on a pipe so that the test can read it.
TEST(TeeTest, OneStatementSetsUpConsoleFileThreadAndFloodControl) {
  constexpr std::uint32_t kInfo = 0x1;
  constexpr std::uint32_t kError = 0x4;
  TempFolder folder;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  const std::filesystem::path path = folder / "client.log";
  {
    auto log = std::make_shared<cLog>(kInfo | kError, false);

    auto console = std::make_shared<StreamSubscriber>(fds[1], false, kError);
    auto file = std::make_shared<FileSubscriber>(path, FileSubscriberOptions{.max_size = 1 << 20});
    auto sink = std::make_shared<SummarizingSubscriber>(
        std::make_shared<AsyncSubscriber>(std::make_shared<Tee>(console, file)));
    log->add__event_log(sink->Handler());

    log->write(kInfo, 1, u"connected");
    for (int i = 0; i < 1000; ++i) log->write(kError, 2, u"reconnect failed");
    log->write(kInfo, 1, u"gave up");
    log->remove__event_log(sink->Handler());
  }  // the thread delivers what waits, then ends
  char buffer[4096];
  const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
  ::close(fds[0]);
  ::close(fds[1]);
  const std::string console_text = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
  EXPECT_EQ(Lines(console_text), (Texts{"reconnect failed", "last message repeated 999 times"}));
  EXPECT_EQ(Lines(ReadFile(path)),
            (Texts{"connected", "reconnect failed", "last message repeated 999 times", "gave up"}));
}

}  // namespace
}  // namespace Korvane
