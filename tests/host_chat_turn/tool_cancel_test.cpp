/*
 * Checks that one running tool call can be stopped by its chat and call ids while the others go
 * on. A tool adds its cancellation token to the registry and holds the returned registration for
 * as long as it runs; cancel looks the pair up, cancels the token and reports whether it found
 * one. Cancelling the parent token reaches the tool directly, without the registry.
 */
#include "host_chat_turn/tool_cancel/tool_cancel_registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <atomic>

namespace host_chat_turn::tool_cancel {
namespace {

using platform::runtime::CancellationToken;
using namespace std::chrono_literals;

TEST(LiveToolCancel, IdsAreTrimmedBothWaysAndBlankIdsRegisterNothing) {
  ToolCancelRegistry registry;
  CancellationToken spaced, blank;
  auto a = registry.add(" t ", "\tc1 ", spaced);
  EXPECT_TRUE(registry.cancel("t", "c1"));
  EXPECT_TRUE(spaced.is_cancelled());
  EXPECT_FALSE(registry.cancel("t", "c1")) << "a second cancel finds nothing";

  auto b = registry.add("t", "  ", blank);
  auto c = registry.add("", "c2", blank);
  EXPECT_FALSE(registry.cancel("t", ""));
  EXPECT_FALSE(registry.cancel(" ", "c2"));
  EXPECT_FALSE(blank.is_cancelled());
}

TEST(LiveToolCancel, TurnCancelReachesToolsThatStayRegisteredUntilTheyEnd) {
  ToolCancelRegistry registry;
  CancellationToken turn;
  CancellationToken tool = turn.child();
  {
    auto registration = registry.add("t", "c", tool);
    turn.cancel();
    EXPECT_TRUE(tool.is_cancelled());
    EXPECT_TRUE(registry.cancel("t", "c")) << "still registered while the tool winds down";
  }
  auto again = registry.add("t", "c", turn.child());
  // Assigning an empty registration drops the held one, which takes the call out of the registry
  // just as leaving a scope does.
  again = {};
  EXPECT_FALSE(registry.cancel("t", "c"));
}

// Three calls of one round run with their own child tokens; the user stops
// the second from its card while the other two finish on their own.
TEST(LiveToolCancel, OneCallStopsWhileTheOthersOfItsRoundFinish) {
  CancellationToken turn;
  std::atomic<bool> finish{false};
  std::vector<std::future<std::string>> calls;
  std::vector<std::promise<void>> registered(3);
  for (int i = 0; i < 3; ++i) {
    calls.push_back(std::async(std::launch::async, [&, i] {
      CancellationToken own = turn.child();
      auto registration = live_tool_cancels().add("chat-r", "call_" + std::to_string(i), own);
      registered[i].set_value();
      // A missed stop or finish ends as "hung" after ten seconds instead of blocking get() for
      // good.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!finish.load()) {
        if (own.wait_for(1ms)) return std::string("stopped");
        if (std::chrono::steady_clock::now() > deadline) return std::string("hung");
      }
      return std::string("done");
    }));
  }
  // Without this wait the cancel could come before call_1 is registered and find nothing.
  for (auto& r : registered) r.get_future().wait();
  EXPECT_TRUE(live_tool_cancels().cancel(" chat-r ", "call_1"));
  EXPECT_EQ(calls[1].get(), "stopped");
  finish = true;
  EXPECT_EQ(calls[0].get(), "done");
  EXPECT_EQ(calls[2].get(), "done");
  EXPECT_FALSE(turn.is_cancelled());
  // The lambda's locals are destroyed before its future becomes ready, so after get() the
  // registrations are gone.
  EXPECT_FALSE(live_tool_cancels().cancel("chat-r", "call_0")) << "finished calls leave the registry";
}

}  // namespace
}  // namespace host_chat_turn::tool_cancel
