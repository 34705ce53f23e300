#include "platform/runtime/notify.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime_waits.hpp"

namespace {

using namespace std::chrono_literals;
using platform::runtime::CancellationToken;
using platform::runtime::Notify;
using platform::runtime::WaitError;

using runtime_test::NEVER;

TEST(Notify, NotifyOneWithNobodyWaitingLeavesOnePermit) {
  Notify notify;
  notify.notify_one();
  notify.notify_one();
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(notify.wait_for(NEVER).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, NEVER / 2);
  EXPECT_EQ(notify.wait_for(20ms).error(), WaitError::TimedOut);
}

TEST(Notify, NotifyAllWithNobodyWaitingLeavesNothing) {
  Notify notify;
  notify.notify_all();
  EXPECT_EQ(notify.wait_for(20ms).error(), WaitError::TimedOut);
}

TEST(Notify, NotifyOneWakesExactlyOneWaiter) {
  Notify notify;
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([notify, &woken] {
      if (notify.wait_for(200ms)) woken.fetch_add(1);
    });
  }
  std::this_thread::sleep_for(30ms);
  // A waiter that was not yet waiting takes the permit instead: still one.
  notify.notify_one();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken.load(), 1);
}

TEST(Notify, NotifyAllWakesEveryWaiter) {
  Notify notify;
  std::atomic<int> started{0};
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([notify, &started, &woken] {
      started.fetch_add(1);
      if (notify.wait_for(NEVER)) woken.fetch_add(1);
    });
  }
  while (started.load() < 3) std::this_thread::yield();
  std::this_thread::sleep_for(30ms);
  notify.notify_all();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(woken.load(), 3);
}

TEST(Notify, CancelEndsTheWait) {
  Notify notify;
  CancellationToken token;
  std::thread canceller([token] {
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(notify.wait_for(NEVER, &token).error(), WaitError::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, NEVER / 2);
  canceller.join();
  // The cancelled waiter left no trace: the next notify_one becomes a permit.
  notify.notify_one();
  EXPECT_TRUE(notify.wait_for(0ms).has_value());
}

}  // namespace
