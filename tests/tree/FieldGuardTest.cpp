// The node field lock on its own: it excludes (four threads' unguarded
// counter updates add up exactly, and ThreadSanitizer, told about the lock,
// sees no race), and a waiter gets it once the holder lets go, not before.
#include "tree/NodeFieldGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace Korvane::detail {
namespace {

TEST(FieldGuardTest, ExcludesOtherHolders) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::atomic_flag flag;
  long counter = 0;  // guarded by flag only
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        FieldGuard guard(flag);
        const long seen = counter;
        std::this_thread::yield();  // widen the window a missing exclusion would use
        counter = seen + 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  EXPECT_FALSE(flag.test());
}

TEST(FieldGuardTest, WaiterProceedsOnlyAfterTheHolderLetsGo) {
  std::atomic_flag flag;
  std::atomic<bool> waiter_in{false};
  auto holder = std::make_unique<FieldGuard>(flag);
  std::thread waiter([&] {
    FieldGuard guard(flag);
    waiter_in = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(waiter_in.load());
  holder.reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!waiter_in.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(waiter_in.load());
  if (!waiter_in.load()) {
    waiter.detach();  // stuck spinning; it owns nothing of this test past here
    return;
  }
  waiter.join();
}

}  // namespace
}  // namespace Korvane::detail
