// Scripted chat turns checking what one wake carries: its stored trace's
// timing, the images of a follow-up message and where the preparation
// answer sits in the first wake's messages.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host_chat_turn/loop/workspace_map.hpp"
#include "loop_harness.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "support/stored_traces.hpp"

namespace {

using loop_test::LoopHarness;
using platform::Json;
using support::FakeModelServer;

// The stored model-call traces of the harness's turn, in order.
std::vector<Json> stored_traces(const LoopHarness& h) {
  auto database = workspace_brain::workspace_brain_sqlite_path_for_thread_root(h.root.string());
  if (!database) return {};
  auto connection = platform::sqlite::Connection::open(*database);
  if (!connection) return {};
  auto traces = support::read_model_call_traces(*connection, "turn_loop_1");
  return traces ? *traces : std::vector<Json>{};
}

std::size_t seal_count(LoopHarness& h) {
  std::size_t seals = 0;
  for (const auto& event : h.events()) {
    seals += event.name == turn_bus::NOTIFY_EVENT && event.payload.value("action", "") == "seal_host_turn";
  }
  return seals;
}

bool wait_seals(LoopHarness& h, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (seal_count(h) >= count) return h.wait_window_unbound();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The position of the first message whose text holds `needle`.
std::optional<std::size_t> position_of(const Json& body, std::string_view needle) {
  const Json& messages = body["messages"];
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (messages[i]["content"].dump().find(needle) != std::string::npos) return i;
  }
  return std::nullopt;
}

// The trace of a wake that ran tools measures the wake from before its
// model call, not from after its tools.
TEST(TurnLoopWakeDetailsIntegration, ATraceOfAWakeThatRanToolsMeasuresTheWake) {
  LoopHarness h;
  auto slow_call = loop_test::one_call("call_q1", "workspace_query", Json{{"query", "auth"}});
  slow_call.steps.insert(slow_call.steps.begin(),
                         FakeModelServer::Step{FakeModelServer::Step::Kind::Delay, "", std::chrono::milliseconds(300)});
  h.server.push(std::move(slow_call));
  h.server.push(loop_test::speech_reply("Found it."));
  ASSERT_TRUE(h.start("Where is auth?"));
  ASSERT_TRUE(h.seal());
  ASSERT_TRUE(h.wait_window_unbound());

  const auto traces = stored_traces(h);
  auto wake = std::find_if(traces.begin(), traces.end(), [](const Json& trace) {
    return trace.value("actor", "") == "coding" && trace.value("iteration", 0) == 1;
  });
  ASSERT_NE(wake, traces.end());
  EXPECT_GE(wake->value("durationMs", 0), 250) << wake->dump().substr(0, 400);
  EXPECT_LT(wake->value("startedAt", ""), wake->value("endedAt", ""));
}

// A follow-up message in a chat that continues its last world still shows
// its images to a model that sees them.
TEST(TurnLoopWakeDetailsIntegration, AFollowUpsImagesReachAVisionModel) {
  LoopHarness h;
  h.server.push(loop_test::speech_reply("First answer."));
  h.server.push(loop_test::speech_reply("I see the picture."));
  ASSERT_TRUE(h.start("Look at the login page"));
  ASSERT_TRUE(wait_seals(h, 1));
  ASSERT_TRUE(h.start("And this screenshot?",
                      Json{{"turnId", "turn_loop_2"}, {"images", Json::array({"data:image/png;base64,AAAA"})}}));
  ASSERT_TRUE(wait_seals(h, 2));

  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 2u);
  const Json& messages = requests[1].body["messages"];
  // The follow-up continued the first turn's world ...
  EXPECT_TRUE(position_of(requests[1].body, "First answer.").has_value());
  // ... and its user message carries the image as a part.
  auto user = std::find_if(messages.rbegin(), messages.rend(), [](const Json& m) {
    return m.value("role", "") == "user" && m["content"].dump().find("And this screenshot?") != std::string::npos;
  });
  ASSERT_NE(user, messages.rend());
  EXPECT_NE((*user)["content"].dump().find("data:image/png;base64,AAAA"), std::string::npos) << user->dump();
  EXPECT_NE((*user)["content"].dump().find("image_url"), std::string::npos) << user->dump();
}

class FixedMapMint final : public host_chat_turn::loop::WorkspaceMapMint {
 public:
  platform::Result<host_chat_turn::loop::WorkspaceMapMintResult> mint_workspace_map_result(
      const std::filesystem::path&, std::string_view, std::string_view,
      const host_chat_turn::loop::WorkspaceMapMintOpts&) const override {
    host_chat_turn::loop::WorkspaceMapMintResult result;
    result.file_tree = "WORKSPACE TREE\nsrc/login.ts";
    result.has_source_files = true;
    return result;
  }
};

// The preparation answer is seated early right after the call, then moves
// to its late seat once the workspace map is applied, so the first wake
// reads it after the map.
TEST(TurnLoopWakeDetailsIntegration, ThePreparationAnswerSitsAfterTheMapOnTheFirstWake) {
  LoopHarness h;
  h.turn.app.state->manage<host_chat_turn::loop::WorkspaceMapMint>(std::make_shared<FixedMapMint>());
  h.server.on(FakeModelServer::forced_tool("agent_mise_en_place"),
              FakeModelServer::Reply::sse({loop_test::call_chunk(0, "mise_1", "agent_mise_en_place",
                                                                 R"({"user_expects":"a faster login page",)"
                                                                 R"("ui_work":"n/a","files_to_load":[]})"),
                                           loop_test::finish_chunk("tool_calls"), support::usage_event(7, 1)}),
              1);
  h.server.push(loop_test::speech_reply("Here is the plan."));
  ASSERT_TRUE(h.start("Make the login page faster, please; it takes seconds to appear. " + std::string(120, 'x')));
  ASSERT_TRUE(h.seal());
  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto map = position_of(requests[1].body, "WORKSPACE TREE");
  const auto answer = position_of(requests[1].body, "User expects: a faster login page");
  ASSERT_TRUE(map && answer) << requests[1].body["messages"].dump().substr(0, 2000);
  EXPECT_GT(*answer, *map);
  const auto next_move = position_of(requests[1].body, "--- Next move ---");
  ASSERT_TRUE(next_move);
  EXPECT_LT(*answer, *next_move);
}

}  // namespace
