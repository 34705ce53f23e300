// Scripted chat turns through the start command, the recording window shell
// and the fake model server: the events the window sees in order, the
// request bodies the model got, and the turn stored in the brain.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "loop_harness.hpp"

namespace {

using loop_test::LoopHarness;
using platform::Json;
using support::FakeModelServer;

TEST(TurnLoopScriptedIntegration, SpeechOnlyTurnSealsStoresUsageAndPersists) {
  LoopHarness h;
  h.server.on(FakeModelServer::streamed_with_tools(),
              FakeModelServer::Reply::sse({loop_test::text_chunk("Hello "),
                                           loop_test::text_chunk("there."),
                                           loop_test::finish_chunk("stop"),
                                           support::usage_event(12, 3, 0.5)}));
  ASSERT_TRUE(h.start("Say hi"));
  auto seal = h.seal();
  ASSERT_TRUE(seal);

  EXPECT_EQ(seal->value("status", ""), "turn_complete");
  EXPECT_EQ(seal->value("assistantText", ""), "Hello there.");
  EXPECT_EQ(seal->value("turnId", ""), "turn_loop_1");
  EXPECT_EQ((*seal)["usage"].value("prompt_tokens", 0), 12);
  EXPECT_EQ((*seal)["usage"].value("completion_tokens", 0), 3);
  EXPECT_EQ((*seal)["aggregateUsage"], (*seal)["turnReceipt"]["usage"]);
  EXPECT_DOUBLE_EQ((*seal)["aggregateUsage"].value("cost", 0.0), 0.5);
  EXPECT_EQ((*seal)["turnReceipt"]["stepBudgetExhausted"], false);
  EXPECT_EQ((*seal)["turnReceipt"]["verificationReceipts"], Json::array());

  // The window saw the turn open, the request announced, the stream and the
  // wake's return, then the seal, in that order.
  std::vector<std::string> order;
  for (const auto &event : h.events()) {
    if (event.name == turn_bus::NOTIFY_EVENT)
      order.push_back(event.payload.value("action", ""));
    if (event.name == turn_bus::FEED_EVENT)
      order.push_back(event.payload["delta"].value("kind", ""));
  }
  EXPECT_TRUE(loop_test::in_order(order, {"host_turn_context", "minted_request",
                                          "attempt_start", "assistant",
                                          "wake_return", "seal_host_turn"}))
      << testing::PrintToString(order);
  const auto deltas = h.feed_deltas();
  auto minted = std::find_if(deltas.begin(), deltas.end(), [](const Json &d) {
    return d["kind"] == "minted_request";
  });
  ASSERT_NE(minted, deltas.end());
  EXPECT_EQ(minted->value("providerWait", false), true);
  auto returned = std::find_if(deltas.begin(), deltas.end(), [](const Json &d) {
    return d["kind"] == "wake_return";
  });
  ASSERT_NE(returned, deltas.end());
  EXPECT_EQ(returned->value("branch", ""), "text_only");
  EXPECT_EQ((*returned)["expandedActions"], Json::array());
  EXPECT_TRUE((*returned)["reasoningDetails"].is_null());

  // One request: the house tools offered, the user's text, the next-move note
  // last.
  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json &body = requests[0].body;
  EXPECT_EQ(body.value("model", ""), loop_test::MODEL);
  EXPECT_DOUBLE_EQ(body.value("temperature", 0.0), 0.2);
  EXPECT_FALSE(body["tools"].empty());
  const Json &messages = body["messages"];
  ASSERT_GE(messages.size(), 2u);
  EXPECT_NE(
      messages.back()["content"].get<std::string>().find("--- Next move ---"),
      std::string::npos);
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const Json &m) {
    return m["role"] == "user" &&
           m["content"].dump().find("Say hi") != std::string::npos;
  }));

  // Stored complete, with the answer.
  auto stored = h.stored_turn();
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->value("completedAt", Json()).is_string());
  EXPECT_NE(stored->dump().find("Hello there."), std::string::npos);

  // No payload the window or the gateway got carries the API key.
  for (const auto &event : h.events())
    EXPECT_EQ(event.payload.dump().find(loop_test::API_KEY), std::string::npos);
  for (const auto &mirrored : h.turn.gateway->mirrored()) {
    EXPECT_EQ(mirrored.body.dump().find(loop_test::API_KEY), std::string::npos);
  }
  // The turn released its lane and the window binding.
  EXPECT_FALSE(h.lanes->is_generating(
      chat_lanes::identity::LaneId::chat(loop_test::THREAD)));
  EXPECT_FALSE(h.turn.bus->window_for_chat(loop_test::THREAD));
}

} // namespace
