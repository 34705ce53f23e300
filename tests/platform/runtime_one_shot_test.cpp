#include "platform/runtime/one_shot.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime_waits.hpp"

namespace {

using namespace std::chrono_literals;
using platform::runtime::CancellationToken;
using platform::runtime::make_one_shot;
using platform::runtime::WaitError;

using runtime_test::NEVER;

TEST(OneShot, WaitForOutcomes) {
  enum class Sender { Sends, Drops, Keeps };
  struct Case {
    const char* name;
    Sender sender;
    bool cancelled;
    std::expected<std::string, WaitError> expected;
  };
  const std::vector<Case> cases = {
      {"sent", Sender::Sends, false, "done"},
      {"sent beats cancel", Sender::Sends, true, "done"},
      {"sender dropped", Sender::Drops, false, std::unexpected(WaitError::Closed)},
      {"nothing yet", Sender::Keeps, false, std::unexpected(WaitError::TimedOut)},
      {"cancelled", Sender::Keeps, true, std::unexpected(WaitError::Cancelled)},
  };
  for (const auto& c : cases) {
    auto [sender, receiver] = make_one_shot<std::string>();
    CancellationToken token;
    if (c.sender == Sender::Sends) {
      EXPECT_TRUE(sender.send("done"));
    }
    if (c.sender == Sender::Drops) { auto gone = std::move(sender); }
    if (c.cancelled) token.cancel();
    EXPECT_EQ(receiver.wait_for(20ms, &token), c.expected) << c.name;
  }
}

TEST(OneShot, SenderOnAnotherThreadWakesTheWaiter) {
  {
    auto [sender, receiver] = make_one_shot<std::unique_ptr<int>>();
    std::thread worker([sender = std::move(sender)]() mutable {
      std::this_thread::sleep_for(20ms);
      sender.send(std::make_unique<int>(42));
    });
    auto value = receiver.wait();
    worker.join();
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(**value, 42);
    // The one value is gone now.
    EXPECT_EQ(receiver.wait_for(0ms).error(), WaitError::Closed);
  }
  {
    auto [sender, receiver] = make_one_shot<int>();
    std::thread worker([sender = std::move(sender)]() mutable {
      std::this_thread::sleep_for(20ms);
      auto dropped = std::move(sender);
    });
    EXPECT_EQ(receiver.wait().error(), WaitError::Closed);
    worker.join();
  }
  {
    auto [sender, receiver] = make_one_shot<int>();
    CancellationToken token;
    std::thread canceller([token] {
      std::this_thread::sleep_for(20ms);
      token.cancel();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(receiver.wait_for(NEVER, &token).error(), WaitError::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, NEVER / 2);
    canceller.join();
  }
}

TEST(OneShot, SendReportsWhetherTheValueCanArrive) {
  auto [sender, receiver] = make_one_shot<int>();
  EXPECT_FALSE(sender.is_spent());
  EXPECT_TRUE(sender.send(1));
  EXPECT_TRUE(sender.is_spent());
  EXPECT_FALSE(sender.send(2));
  EXPECT_EQ(receiver.wait(), 1);

  auto [orphan_sender, orphan_receiver] = make_one_shot<int>();
  { auto gone = std::move(orphan_receiver); }
  EXPECT_FALSE(orphan_sender.send(3));
}

}  // namespace
