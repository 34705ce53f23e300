#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/one_shot.hpp"
#include "platform/runtime/spawn.hpp"

#include "runtime_waits.hpp"

namespace {

using namespace std::chrono_literals;
using platform::runtime::make_one_shot;
using platform::runtime::TaskScope;
using platform::runtime::this_task_token;

using runtime_test::NEVER;

// What a task uses lives in an object its owner frees right after the drain:
// the drain must not return while a task can still touch it.
TEST(TaskScope, DrainCancelsEveryTaskAndReturnsOnlyOnceEachHasEnded) {
  TaskScope scope("a test");
  struct Shared {
    std::atomic<int> finished{0};
  };
  auto shared = std::make_unique<Shared>();
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(scope.spawn("waiter", [raw = shared.get()] {
                  // Watches its scope's token, as every task does.
                  (void)this_task_token().wait_for(NEVER);
                  std::this_thread::sleep_for(20ms);  // the last store after the stop
                  raw->finished.fetch_add(1);
                }).has_value());
  }
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(scope.drain(NEVER).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, NEVER / 2);
  EXPECT_EQ(shared->finished.load(), 8);
  EXPECT_EQ(scope.running(), 0u);
}

TEST(TaskScope, ATaskThatIgnoresTheStopIsNamedAfterTheDeadline) {
  TaskScope scope("the program");
  auto [release, released] = make_one_shot<int>();
  ASSERT_TRUE(scope.spawn("stubborn", [released = std::move(released)]() mutable {
                (void)released.wait_for(NEVER);
              }).has_value());
  ASSERT_TRUE(scope.spawn("polite", [] { (void)this_task_token().wait_for(NEVER); }).has_value());

  testing::internal::CaptureStderr();
  const auto started = std::chrono::steady_clock::now();
  const auto unfinished = scope.drain(50ms);
  const auto took = std::chrono::steady_clock::now() - started;
  const std::string lines = testing::internal::GetCapturedStderr();

  EXPECT_EQ(unfinished, std::vector<std::string>{"stubborn"});
  EXPECT_GE(took, 50ms);
  EXPECT_LT(took, NEVER / 2);
  EXPECT_EQ(lines, "[desktop] task stubborn did not end within 50 ms of the program stopping\n");
  release.send(1);
  EXPECT_TRUE(scope.drain(NEVER).empty());
}

TEST(TaskScope, AfterADrainNewTasksRunUnderAFreshTokenUnlessClosed) {
  TaskScope scope("a test");
  const auto before = scope.token();
  (void)scope.drain(NEVER);
  EXPECT_TRUE(before.is_cancelled());
  EXPECT_FALSE(scope.token().is_cancelled());

  auto [sender, receiver] = make_one_shot<bool>();
  ASSERT_TRUE(scope.spawn("later", [sender = std::move(sender)]() mutable {
                sender.send(this_task_token().is_cancelled());
              }).has_value());
  EXPECT_EQ(receiver.wait_for(NEVER), false);

  scope.close();
  const auto refused = scope.spawn("too late", [] {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "could not start task `too late`: a test is shutting down");
}

// A turn that ends during the drain may still start its last store: that task
// starts stopped and is waited for with the rest.
TEST(TaskScope, ATaskStartedDuringTheDrainStartsCancelledAndIsWaitedFor) {
  TaskScope scope("a test");
  std::atomic<bool> store_saw_stop{false};
  std::atomic<bool> store_done{false};
  ASSERT_TRUE(scope.spawn("turn", [&scope, &store_saw_stop, &store_done] {
                (void)this_task_token().wait_for(NEVER);
                (void)scope.spawn("store", [&store_saw_stop, &store_done] {
                  store_saw_stop = this_task_token().is_cancelled();
                  std::this_thread::sleep_for(20ms);
                  store_done = true;
                });
              }).has_value());
  EXPECT_TRUE(scope.drain(NEVER).empty());
  EXPECT_TRUE(store_saw_stop.load());
  EXPECT_TRUE(store_done.load());
}

TEST(TaskScope, ADrainFromOneOfItsOwnTasksDoesNotWaitForItself) {
  TaskScope scope("a test");
  auto [sender, receiver] = make_one_shot<std::vector<std::string>>();
  ASSERT_TRUE(scope.spawn("quitter", [&scope, sender = std::move(sender)]() mutable {
                sender.send(scope.drain(NEVER));
              }).has_value());
  auto unfinished = receiver.wait_for(NEVER);
  ASSERT_TRUE(unfinished.has_value());
  EXPECT_TRUE(unfinished->empty());
}

TEST(TaskScope, DestroyingTheScopeStopsAndJoinsItsTasks) {
  std::atomic<int> ended{0};
  {
    TaskScope scope("a lane");
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(scope.spawn("lane-task", [&ended] {
                    (void)this_task_token().wait_for(NEVER);
                    ended.fetch_add(1);
                  }).has_value());
    }
  }
  EXPECT_EQ(ended.load(), 4);
}

TEST(TaskScope, OutsideEveryTaskTheTokenIsNeverCancelled) {
  EXPECT_FALSE(this_task_token().is_cancelled());
  // Many short tasks leave nothing behind in the scope.
  TaskScope scope("a test");
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(scope.spawn("short", [] {}).has_value());
  EXPECT_TRUE(scope.drain(NEVER).empty());
  EXPECT_EQ(scope.running(), 0u);
}

}  // namespace
