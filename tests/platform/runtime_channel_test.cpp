/*
 * Checks a closable queue that passes values between threads. Copies of a channel refer to the
 * same queue, so each thread captures its own copy by value. Closing stops new sends but lets
 * receivers drain what is queued, after which they are told that the channel is closed. Timed
 * receives can also end through a timeout or a cancellation token, and a table fixes which outcome
 * wins when several apply.
 */
#include "platform/runtime/channel.hpp"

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
using platform::runtime::Channel;
using platform::runtime::WaitError;

using runtime_test::NEVER;

TEST(Channel, ManySendersDeliverEverythingInTheirOrderThenClose) {
  constexpr int SENDERS = 4;
  constexpr int PER_SENDER = 2000;
  Channel<std::pair<int, int>> channel;
  std::vector<std::pair<int, int>> received;
  std::thread receiver([&] {
    while (auto item = channel.recv()) received.push_back(*item);
  });
  std::vector<std::thread> senders;
  for (int s = 0; s < SENDERS; ++s) {
    senders.emplace_back([channel, s] {
      for (int i = 0; i < PER_SENDER; ++i) EXPECT_TRUE(channel.send({s, i}));
    });
  }
  for (auto& sender : senders) sender.join();
  // Must come after the senders are joined, or late sends would be refused. It must also come
  // before the receiver is joined, because the receiver's loop ends only when recv() returns empty
  // on a closed, drained channel.
  channel.close();
  receiver.join();

  ASSERT_EQ(received.size(), static_cast<std::size_t>(SENDERS * PER_SENDER));
  // Senders may interleave freely, so order is checked per sender: next[s] is the index expected
  // from s. Together with the total of 8000, this rules out lost and repeated items.
  std::vector<int> next(SENDERS, 0);
  for (const auto& [sender, index] : received) {
    ASSERT_EQ(index, next[sender]) << "sender " << sender << " out of order";
    ++next[sender];
  }
}

TEST(Channel, CloseRefusesNewValuesButDeliversQueuedOnes) {
  Channel<std::string> channel;
  EXPECT_TRUE(channel.send("one"));
  EXPECT_TRUE(channel.send("two"));
  channel.close();
  EXPECT_FALSE(channel.send("three"));
  EXPECT_TRUE(channel.is_closed());
  EXPECT_EQ(channel.recv(), "one");
  EXPECT_EQ(channel.try_recv(), "two");
  EXPECT_EQ(channel.recv(), std::nullopt);
  EXPECT_EQ(channel.try_recv(), std::nullopt);
  // Closed and drained, so this returns at once with the reason instead of waiting out the
  // timeout.
  EXPECT_EQ(channel.recv_for(NEVER).error(), WaitError::Closed);
}

TEST(Channel, RecvForOutcomes) {
  struct Case {
    const char* name;
    bool queued;
    bool closed;
    bool cancelled;
    std::expected<int, WaitError> expected;
  };
  // A queued value wins over both close and cancel. With nothing queued, Closed wins over
  // Cancelled, as the last row shows by setting both. TimedOut is left for when neither applies.
  const std::vector<Case> cases = {
      {"queued value", true, false, false, 5},
      {"queued value beats cancel", true, false, true, 5},
      {"queued value beats close", true, true, false, 5},
      {"empty times out", false, false, false, std::unexpected(WaitError::TimedOut)},
      {"cancelled token", false, false, true, std::unexpected(WaitError::Cancelled)},
      {"closed and drained", false, true, true, std::unexpected(WaitError::Closed)},
  };
  for (const auto& c : cases) {
    Channel<int> channel;
    CancellationToken token;
    // The value has to be sent before the close, since a closed channel refuses it.
    if (c.queued) channel.send(5);
    if (c.closed) channel.close();
    if (c.cancelled) token.cancel();
    EXPECT_EQ(channel.recv_for(20ms, &token), c.expected) << c.name;
  }
  Channel<int> empty;
  EXPECT_EQ(empty.try_recv(), std::nullopt);
}

TEST(Channel, BlockedReceiverWakesOnSendCancelAndClose) {
  // The element type is move-only, so the channel has to move values in and out and cannot copy
  // them.
  Channel<std::unique_ptr<int>> channel;
  CancellationToken token;

  std::thread sender([channel] {
    std::this_thread::sleep_for(20ms);
    channel.send(std::make_unique<int>(9));
  });
  auto got = channel.recv_for(NEVER, &token);
  sender.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(**got, 9);

  std::thread canceller([token] {
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(channel.recv_for(NEVER, &token).error(), WaitError::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, NEVER / 2);
  canceller.join();

  std::thread closer([channel] {
    std::this_thread::sleep_for(20ms);
    channel.close();
  });
  // This recv() has neither timeout nor token, so only a value or the close can end it; if close()
  // failed to wake the receiver, the test would hang here.
  EXPECT_FALSE(channel.recv().has_value());
  closer.join();
}

}  // namespace
