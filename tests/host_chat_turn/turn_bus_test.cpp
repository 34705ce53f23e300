#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

#include "turn_bus/host_turn_dispatch.hpp"
#include "turn_fixture.hpp"

namespace {

using turn_bus::ReplyOrigin;
using platform::Json;

constexpr const char* BUS_WORKSPACE = "workspace-0123456789abcdef0123456789abcdef";

class TurnBus : public ::testing::Test {
 protected:
  explicit TurnBus(const platform::time::Clock& clock = platform::time::system_clock())
      : app_({}, turn_test::fast_timings(), clock) {
    app_.open_window(BUS_WORKSPACE);
    bus().bind_chat_window("thread-a", BUS_WORKSPACE);
  }

  turn_bus::HostTurnDispatch& bus() { return *app_.bus; }

  // Starts a dispatch on its own thread and returns its future and the
  // request event the window received.
  std::pair<std::future<platform::Result<Json>>, Json> send(
      const Json& body, std::uint64_t timeout_ms, const platform::runtime::CancellationToken* cancel = nullptr) {
    const auto before = app_.events_named(BUS_WORKSPACE, "virelo://host-turn-request").size();
    auto future = std::async(std::launch::async, [this, body, timeout_ms, cancel] {
      return bus().dispatch(app_.handle(), "host_turn_ask", body, timeout_ms, cancel);
    });
    auto deadline = std::chrono::steady_clock::now() + support::SHELL_WAIT_GUARD;
    for (;;) {
      auto requests = app_.events_named(BUS_WORKSPACE, "virelo://host-turn-request");
      if (requests.size() > before) return {std::move(future), requests.back()};
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no request event";
        return {std::move(future), Json()};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  app_shell::CommandReply answer(std::string_view from, const std::string& request_id, Json payload) {
    return app_.invoke(from, "virelo_host_turn_reply",
                       Json{{"request", {{"requestId", request_id}, {"payload", std::move(payload)}}}});
  }

  turn_test::TurnApp app_;
};

TEST_F(TurnBus, RequestGoesOutAndTheOwningWindowsAnswerComesBack) {
  bus().set_window_ready_for_workspace(BUS_WORKSPACE, "/w");
  Json body{{"threadId", " thread-a "}, {"turnId", "turn_1"}, {"question", "Proceed?"}};
  auto [result, request] = send(body, 5'000);

  const std::string id = request["requestId"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(request, (Json{{"requestId", id}, {"action", "host_turn_ask"}, {"body", body}, {"windowLabel", BUS_WORKSPACE}}));

  ASSERT_TRUE(answer(BUS_WORKSPACE, " " + id + " ", Json{{"choice", "yes"}}).has_value());
  auto value = result.get();
  ASSERT_TRUE(value.has_value()) << value.error();
  EXPECT_EQ(*value, (Json{{"choice", "yes"}}));

  Json settled{{"requestId", id}, {"threadId", "thread-a"}, {"turnId", "turn_1"}};
  auto notifies = app_.events_named(BUS_WORKSPACE, "virelo://host-turn-notify");
  ASSERT_EQ(notifies.size(), 1u);
  EXPECT_EQ(notifies[0],
            (Json{{"action", "host_turn_gate_settled"}, {"body", settled}, {"windowLabel", BUS_WORKSPACE}}));
  EXPECT_TRUE(app_.events_named("main", "virelo://host-turn-notify").empty());
  auto mirrored = app_.gateway->mirrored();
  ASSERT_EQ(mirrored.size(), 2u);
  EXPECT_EQ(mirrored[0].action, "host_turn_request");
  EXPECT_EQ(mirrored[0].body, request);
  EXPECT_EQ(mirrored[1].action, "host_turn_gate_settled");
  EXPECT_EQ(mirrored[1].body, settled);

  auto again = answer(BUS_WORKSPACE, id, Json(1));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "No pending host turn request `" + id + "`.");
  EXPECT_EQ(answer(BUS_WORKSPACE, "  ", Json(1)).error(), "requestId is required.");
}

TEST_F(TurnBus, AnotherWindowCannotAnswerARequestItWasNotSent) {
  bus().set_window_ready_for_workspace(BUS_WORKSPACE, "/w");
  auto [result, request] = send(Json{{"windowLabel", BUS_WORKSPACE}}, 5'000);
  const std::string id = request["requestId"];
  EXPECT_EQ(request["windowLabel"], BUS_WORKSPACE);
  EXPECT_TRUE(app_.events_named("main", "virelo://host-turn-request").empty());

  auto wrong = answer("main", id, Json("from main"));
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "No pending host turn request `" + id + "`.");
  EXPECT_EQ(bus().pending_count(), 1u);

  ASSERT_TRUE(answer(BUS_WORKSPACE, id, Json("from owner")).has_value());
  EXPECT_EQ(result.get(), Json("from owner"));
  // Without a thread the gate settles remotely only.
  EXPECT_TRUE(app_.events_named(BUS_WORKSPACE, "virelo://host-turn-notify").empty());
  EXPECT_EQ(app_.gateway->mirrored().back().body, (Json{{"requestId", id}, {"threadId", ""}, {"turnId", ""}}));
}

TEST_F(TurnBus, UnansweredRequestTimesOutAndALateAnswerIsRefused) {
  bus().set_window_ready_for_workspace(BUS_WORKSPACE, std::nullopt);
  auto [result, request] = send(Json{{"chatId", "thread-a"}}, 40);
  auto value = result.get();
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error(), "Host turn request timed out after 40ms (host_turn_ask).");
  EXPECT_EQ(bus().pending_count(), 0u);
  const std::string id = request["requestId"];
  EXPECT_EQ(answer(BUS_WORKSPACE, id, Json(true)).error(), "No pending host turn request `" + id + "`.");
}

TEST_F(TurnBus, DispatchFailuresLeaveNothingPendingAndEmitNothing) {
  struct Case {
    Json body;
    std::string error;
  };
  bus().set_window_ready("ghost", "/g");
  bus().bind_job_window("job-1", "ghost");
  const Case cases[] = {
      // Never announced: the worker wait runs out (scaled down here).
      {Json{{"windowLabel", "  silent  "}}, "Virelo window `silent` has no host-turn worker ready."},
      {Json{{"jobId", "job-1"}}, "Virelo window `ghost` is not available for host turn."},
      {Json{{"threadId", 5}, {"chatId", "thread-a"}},
       "Host turn request has no windowLabel / chatId / jobId owning window."},
      {Json{{"threadId", "thread-x"}, {"jobId", "job-x"}}, "No Virelo window is bound to chat `thread-x`."},
      {Json{{"windowLabel", " "}, {"job_id", "job-x"}}, "No Virelo window is bound to Tavrin job `job-x`."},
      {Json("not an object"), "Host turn request has no windowLabel / chatId / jobId owning window."},
  };
  for (const auto& c : cases) {
    auto value = bus().dispatch(app_.handle(), "cancel", c.body, 30'000);
    ASSERT_FALSE(value.has_value()) << c.body;
    EXPECT_EQ(value.error(), c.error) << c.body;
  }
  EXPECT_EQ(bus().pending_count(), 0u);
  EXPECT_TRUE(app_.events_named("main", "virelo://host-turn-request").empty());
  EXPECT_TRUE(app_.gateway->mirrored().empty());
}

TEST_F(TurnBus, WorkerThatAnnouncesItselfDuringTheWaitGetsTheRequest) {
  auto [result, request] = [&] {
    auto future = std::async(std::launch::async, [&] {
      return bus().dispatch(app_.handle(), "begin_prep", Json{{"threadId", "thread-a"}}, 5'000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(app_.invoke(BUS_WORKSPACE, "virelo_host_turn_ready",
                            Json{{"request", {{"ready", true}, {"workspaceRoot", "  "}}}})
                    .has_value());
    auto requests = app_.shell().wait_for_events(BUS_WORKSPACE, 1);
    return std::make_pair(std::move(future), requests.empty() ? Json() : requests.back().payload);
  }();
  ASSERT_EQ(request["action"], "begin_prep");
  ASSERT_TRUE(answer(BUS_WORKSPACE, request["requestId"], Json(nullptr)).has_value());
  auto value = result.get();
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(value->is_null());
}

TEST_F(TurnBus, ReadinessFollowsTheAnnouncedRoot) {
  bus().set_window_ready_for_workspace(" w1 ", "  ");
  EXPECT_TRUE(bus().window_has_worker("w1"));
  bus().set_window_ready("w1", " ");
  EXPECT_FALSE(bus().window_has_worker("w1"));
  bus().set_window_ready("w1", "/root");
  EXPECT_TRUE(bus().window_has_worker(" w1"));
  ASSERT_TRUE(app_.invoke(BUS_WORKSPACE, "virelo_host_turn_ready",
                          Json{{"request", {{"ready", true}, {"workspaceRoot", "/w"}}}})
                  .has_value());
  EXPECT_TRUE(bus().window_has_worker(BUS_WORKSPACE));
  ASSERT_TRUE(app_.invoke(BUS_WORKSPACE, "virelo_host_turn_ready", Json{{"request", Json::array({false, "/w"})}})
                  .has_value());
  EXPECT_FALSE(bus().window_has_worker(BUS_WORKSPACE));
  EXPECT_FALSE(bus().window_has_worker(""));
}

TEST_F(TurnBus, NotifyFeedAndKillsCarryTheirTargetAndMirrorAsTheyShould) {
  bus().bind_job_window("job-1", BUS_WORKSPACE);
  bus().bind_job_window("job-2", BUS_WORKSPACE);
  bus().notify(app_.handle(), "prep_activity", Json{{"threadId", "thread-a"}, {"step", 1}});
  bus().notify(app_.handle(), "prep_activity", Json{{"threadId", "thread-unbound"}});
  bus().notify(app_.handle(), "to_ghost", Json{{"windowLabel", " ghost "}});
  bus().emit_feed_push(app_.handle(), Json{{"chatId", "thread-a"}, {"delta", {{"kind", "assistant"}}}});
  bus().emit_feed_push(app_.handle(), Json{{"jobId", "job-1"}, {"windowLabel", "kept"}});
  bus().emit_feed_push(app_.handle(), Json::array({"no target"}));
  bus().emit_chat_kill(app_.handle(), " thread-a ", " turn_9 ");
  bus().emit_chat_kill(app_.handle(), "thread-unbound", std::nullopt);
  bus().emit_kill(app_.handle(), {" job-1", "job-2", "job-none"}, Json::array({{{"jobId", "job-1"}}}));
  bus().emit_to_job(app_.handle(), "job-2", "virelo://tavrin-job-feed", Json{{"n", 1}});
  bus().emit_to_job(app_.handle(), "job-2", "virelo://tavrin-job-feed", Json("bare"));

  EXPECT_EQ(app_.events_named(BUS_WORKSPACE, "virelo://host-turn-notify"),
            (std::vector<Json>{{{"action", "prep_activity"},
                                {"body", {{"threadId", "thread-a"}, {"step", 1}}},
                                {"windowLabel", BUS_WORKSPACE}}}));
  // The second feed item names a window that does not exist: mirrored only.
  EXPECT_EQ(app_.events_named(BUS_WORKSPACE, "virelo://host-turn-feed"),
            (std::vector<Json>{{{"chatId", "thread-a"}, {"delta", {{"kind", "assistant"}}}, {"windowLabel", BUS_WORKSPACE}}}));
  Json chat_kill{{"chatIds", {"thread-a"}}, {"threadIds", {"thread-a"}}, {"turnId", "turn_9"}, {"turn_id", "turn_9"}};
  Json job_kill{{"jobIds", {" job-1", "job-2", "job-none"}}, {"targets", Json::array({{{"jobId", "job-1"}}})}};
  // Two jobs of one window: one job kill.
  EXPECT_EQ(app_.events_named(BUS_WORKSPACE, "virelo://host-turn-kill"), (std::vector<Json>{chat_kill, job_kill}));
  EXPECT_EQ(app_.events_named(BUS_WORKSPACE, "virelo://tavrin-job-feed"),
            (std::vector<Json>{{{"n", 1}, {"windowLabel", BUS_WORKSPACE}}, Json("bare")}));

  std::vector<std::pair<std::string, Json>> mirrored;
  for (const auto& m : app_.gateway->mirrored()) mirrored.emplace_back(m.action, m.body);
  EXPECT_EQ(mirrored, (std::vector<std::pair<std::string, Json>>{
                          {"prep_activity", {{"threadId", "thread-a"}, {"step", 1}}},
                          {"to_ghost", {{"windowLabel", " ghost "}}},
                          {"project_host_feed",
                           {{"chatId", "thread-a"}, {"delta", {{"kind", "assistant"}}}, {"windowLabel", BUS_WORKSPACE}}},
                          {"project_host_feed", {{"jobId", "job-1"}, {"windowLabel", "kept"}}},
                          {"host_turn_kill", chat_kill},
                      }));
}

class TurnBusOnManualClock : public TurnBus {
 protected:
  TurnBusOnManualClock() : TurnBus(clock_) {}
  static inline platform::time::ManualClock clock_{0};
};

TEST_F(TurnBusOnManualClock, StoppedWaiterLeavesItsRequestAnswerableOnlyForTheGrace) {
  bus().set_window_ready_for_workspace(BUS_WORKSPACE, "/w");
  platform::runtime::CancellationToken first_token;
  auto [first, first_request] = send(Json{{"threadId", "thread-a"}}, 60'000, &first_token);
  first_token.cancel();
  EXPECT_EQ(first.get().error(), "stopped");
  EXPECT_EQ(bus().pending_count(), 1u);
  // Inside the grace a late answer still settles the gate.
  clock_.advance(turn_test::fast_timings().abandoned_reply_grace - std::chrono::milliseconds(1));
  ASSERT_TRUE(answer(BUS_WORKSPACE, first_request["requestId"], Json(1)).has_value());
  EXPECT_EQ(app_.events_named(BUS_WORKSPACE, "virelo://host-turn-notify").size(), 1u);

  platform::runtime::CancellationToken second_token;
  auto [second, second_request] = send(Json{{"threadId", "thread-a"}}, 60'000, &second_token);
  second_token.cancel();
  EXPECT_EQ(second.get().error(), "stopped");
  clock_.advance(turn_test::fast_timings().abandoned_reply_grace);
  EXPECT_EQ(bus().pending_count(), 0u);
  const std::string id = second_request["requestId"];
  EXPECT_EQ(answer(BUS_WORKSPACE, id, Json(1)).error(), "No pending host turn request `" + id + "`.");
}

}  // namespace
