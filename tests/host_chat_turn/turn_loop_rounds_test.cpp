// Scripted turns over many rounds and unusual replies: the step budgets,
// repeated requests, merged queries, tool markup in the text, the hosted
// proxy out of credits, and a turn displaced by a newer one on its chat.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "host_chat_turn/previous_turns/previous_turns_seat.hpp"
#include "llm/service_endpoints.hpp"
#include "loop_harness.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/turn_upsert.hpp"

namespace {

using loop_test::call_chunk;
using loop_test::finish_chunk;
using loop_test::LoopHarness;
using loop_test::text_chunk;
using platform::Json;
using support::FakeModelServer;

// One reply firing `count` workspace queries, each with its own text.
FakeModelServer::Reply queries(int wake, int count) {
  std::vector<Json> events;
  for (int i = 0; i < count; ++i) {
    const std::string id = "call_" + std::to_string(wake) + "_" + std::to_string(i);
    events.push_back(call_chunk(i, id, "workspace_query",
                                Json{{"query", "topic " + std::to_string(wake) + "." + std::to_string(i)}}.dump()));
  }
  events.push_back(finish_chunk("tool_calls"));
  return FakeModelServer::Reply::sse(events);
}

// A workspace tool that answers every query at once.
class QuickWorkspace : public house_tools::dispatch::WorkspaceToolRunner {
 public:
  platform::Result<house_tools::dispatch::ToolResult> run_tool(
      std::string_view, const Json& arguments, const house_tools::dispatch::RunContext&,
      const workspace_files::paths::ChatBinding&) const override {
    std::lock_guard lock(mutex_);
    seen_.push_back(arguments);
    return house_tools::dispatch::ToolResult{"src/auth.ts", Json::object(), false, std::nullopt};
  }
  std::vector<Json> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<Json> seen_;
};

std::vector<Json> tool_results(LoopHarness& h) {
  std::vector<Json> out;
  for (const Json& delta : h.feed_deltas()) {
    if (delta.value("kind", "") == "tool_results") out.push_back(delta);
  }
  return out;
}

TEST(TurnLoopRoundsIntegration, OrchestratedTurnLosesItsToolsOnWake31) {
  LoopHarness h;
  for (int wake = 1; wake <= 30; ++wake) h.server.push(queries(wake, 1));
  // Wake 31 still fires a call; with the budget spent it is dropped.
  h.server.push(FakeModelServer::Reply::sse(
      {text_chunk("Summary."), call_chunk(0, "late", "workspace_query", "{\"query\":\"x\"}"), finish_chunk("stop")}));
  ASSERT_TRUE(h.start("Build it", Json{{"mode", "tavrin"}}));
  auto seal = h.seal(std::chrono::seconds(30));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete");
  EXPECT_EQ(seal->value("mode", ""), "tavrin");
  EXPECT_EQ((*seal)["turnReceipt"]["stepBudgetExhausted"], true);

  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 31u);
  EXPECT_FALSE(requests[29].body.value("tools", Json::array()).empty());
  EXPECT_TRUE(requests[30].body.value("tools", Json::array()).empty());
  const std::string last = requests[30].body["messages"].dump();
  EXPECT_NE(last.find("--- Step budget exhausted ---"), std::string::npos);
  const auto deltas = h.feed_deltas();
  EXPECT_EQ(deltas.back().value("branch", ""), "tools_hidden") << deltas.back().dump();
}

TEST(TurnLoopRoundsIntegration, OrdinaryTurnLosesItsToolsAt150ExpandedCalls) {
  LoopHarness h;
  for (int wake = 1; wake <= 15; ++wake) h.server.push(queries(wake, 10));
  h.server.push(loop_test::speech_reply("That is all."));
  ASSERT_TRUE(h.start("Search widely"));
  auto seal = h.seal(std::chrono::seconds(30));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("assistantText", ""), "That is all.");
  // An ordinary turn never reports the orchestrator's budget mark.
  EXPECT_EQ((*seal)["turnReceipt"]["stepBudgetExhausted"], false);
  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 16u);
  EXPECT_FALSE(requests[14].body.value("tools", Json::array()).empty());
  EXPECT_TRUE(requests[15].body.value("tools", Json::array()).empty());
  EXPECT_EQ(requests[15].body["messages"].dump().find("Step budget exhausted"), std::string::npos);
}

TEST(TurnLoopRoundsIntegration, ConsecutiveQueriesRunAsOneSearchAndTheFourthRepeatIsRefused) {
  auto workspace = std::make_shared<QuickWorkspace>();
  host_chat_turn::loop::LoopServices services;
  services.routes = house_tools::dispatch::DispatchRoutes{.workspace = workspace};
  LoopHarness h(services);
  h.server.push(FakeModelServer::Reply::sse({call_chunk(0, "m1", "workspace_query", "{\"query\":\"login\"}"),
                                             call_chunk(1, "m2", "workspace_query", "{\"query\":\"session\"}"),
                                             finish_chunk("tool_calls")}));
  for (int wake = 2; wake <= 5; ++wake) {
    h.server.push(FakeModelServer::Reply::sse(
        {call_chunk(0, "same_" + std::to_string(wake), "workspace_query", "{\"query\":\"token\"}"),
         finish_chunk("tool_calls")}));
  }
  h.server.push(loop_test::speech_reply("Enough."));
  ASSERT_TRUE(h.start("Find the session code"));
  ASSERT_TRUE(h.seal());

  // The two queries of the first wake reached the index as one search.
  const auto seen = workspace->seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].value("queries", Json::array()), Json::array({"login", "session"})) << seen[0].dump();

  const auto rounds = tool_results(h);
  ASSERT_EQ(rounds.size(), 5u);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(rounds[i]["events"][0].value("status", ""), "done") << rounds[i].dump();
  const Json fourth = rounds[4]["events"][0];
  EXPECT_NE(fourth.dump().find("repeated_request"), std::string::npos) << fourth.dump();
  EXPECT_EQ(seen.size(), 4u);
}

// The stored answer is the model's text byte for byte; a line break alone
// beside a wake's tool calls is no answer and makes no row.
TEST(TurnLoopRoundsIntegration, ABlankTextBesideToolCallsStoresNoRowAndTheAnswerKeepsItsLineBreak) {
  auto workspace = std::make_shared<QuickWorkspace>();
  host_chat_turn::loop::LoopServices services;
  services.routes = house_tools::dispatch::DispatchRoutes{.workspace = workspace};
  LoopHarness h(services);
  h.server.push(FakeModelServer::Reply::sse(
      {text_chunk("\n"), call_chunk(0, "q1", "workspace_query", "{\"query\":\"login\"}"), finish_chunk("tool_calls")}));
  h.server.push(FakeModelServer::Reply::sse(
      {text_chunk("It is in"), text_chunk(" src/auth.ts."), text_chunk("\n"), finish_chunk("stop")}));
  ASSERT_TRUE(h.start("Where is the login?"));
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  ASSERT_EQ(workspace->seen().size(), 1u);
  EXPECT_EQ(seal->value("assistantText", ""), "It is in src/auth.ts.\n");
  auto stored = h.stored_turn();
  ASSERT_TRUE(stored);
  std::vector<std::string> answers;
  for (const Json& row : stored->value("rawEvents", Json::array())) {
    if (row.value("role", "") == "assistant") answers.push_back(row.value("content", ""));
  }
  EXPECT_EQ(answers, std::vector<std::string>{"It is in src/auth.ts.\n"}) << stored->dump();
}

// A workspace tool that runs `on_first_call` once, before it answers.
class HookedWorkspace : public house_tools::dispatch::WorkspaceToolRunner {
 public:
  std::function<void()> on_first_call;
  platform::Result<house_tools::dispatch::ToolResult> run_tool(
      std::string_view, const Json&, const house_tools::dispatch::RunContext&,
      const workspace_files::paths::ChatBinding&) const override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = std::exchange(on_first_call_pending_, nullptr);
    }
    if (hook) hook();
    return house_tools::dispatch::ToolResult{"src/token.ts", Json::object(), false, std::nullopt};
  }
  void arm() {
    std::lock_guard lock(mutex_);
    on_first_call_pending_ = on_first_call;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::function<void()> on_first_call_pending_;
};

// The texts of the request's previous-turns seats.
std::vector<std::string> previous_turns_seats(const Json& body) {
  std::vector<std::string> seats;
  for (const Json& message : body["messages"]) {
    // A cached system message carries its text as one part.
    const Json& content = message["content"];
    const Json text = content.is_array() && !content.empty() ? content[0].value("text", Json()) : content;
    if (text.is_string() &&
        text.get<std::string>().starts_with(host_chat_turn::previous_turns::PREVIOUS_TURNS_HEADER)) {
      seats.push_back(text.get<std::string>());
    }
  }
  return seats;
}

// Every wake of a turn carries the chat's earlier turns as the turn found
// them in the store when it began (here as a restarted program finds them:
// stored, with no wire of this process to continue), rendered exactly as
// from the stored thread. What the turn stores while it runs is its crash
// copy and is never read back into its own wakes: here the store loses the
// earlier turn during the first tool round, and the later wakes still
// carry it.
TEST(TurnLoopRoundsIntegration, EveryWakeCarriesThePreviousTurnsTheTurnBeganWith) {
  auto workspace = std::make_shared<HookedWorkspace>();
  host_chat_turn::loop::LoopServices services;
  services.routes = house_tools::dispatch::DispatchRoutes{.workspace = workspace};
  LoopHarness h(services);
  // A chat of its own: no wire of an earlier test in this process to continue.
  const std::string thread = "thread-5eed0000000000000000000000000043";
  const auto database = workspace_brain::workspace_brain_sqlite_path_for_thread_root(h.root.string());
  ASSERT_TRUE(database);
  const Json earlier = {{"id", "turn_earlier"},
                        {"userMessage", {{"content", "Where is the session code?"}}},
                        {"completedAt", "2026-12-17T10:00:00Z"},
                        {"rawEvents",
                         {{{"id", "turn_earlier:a"},
                           {"type", "message"},
                           {"role", "assistant"},
                           {"content", "The session code lives in src/auth.ts."}}}}};
  ASSERT_TRUE(workspace_brain::upsert_turn(*database, thread, earlier));
  const auto stored = workspace_brain::load_thread(*database, thread);
  ASSERT_TRUE(stored && *stored);
  const std::string expected =
      host_chat_turn::previous_turns::render_previous_turns_seat(**stored, false, 0, std::string("turn_loop_1"));
  ASSERT_NE(expected.find("src/auth.ts"), std::string::npos) << expected;

  // Straight in the file: a chat whose turn runs refuses a rewind.
  workspace->on_first_call = [&] {
    auto brain = workspace_brain::open(*database);
    ASSERT_TRUE(brain) << brain.error();
    EXPECT_TRUE(brain->execute("DELETE FROM turns WHERE id = 'turn_earlier'"));
  };
  workspace->arm();
  for (int wake = 1; wake <= 3; ++wake) h.server.push(queries(wake, 1));
  h.server.push(loop_test::speech_reply("The token code is in src/token.ts."));
  ASSERT_TRUE(h.start("And the token code?", Json{{"threadId", thread}}));
  ASSERT_TRUE(h.seal());
  const std::size_t earlier_requests = 0;

  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), earlier_requests + 4);
  for (std::size_t i = earlier_requests; i < requests.size(); ++i) {
    EXPECT_EQ(previous_turns_seats(requests[i].body), std::vector<std::string>{expected})
        << "wake " << i - earlier_requests + 1;
  }
}

bool wait_chat_unbound(LoopHarness& h, const std::string& thread) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!h.turn.bus->window_for_chat(thread)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// A follow-up picks up the wire of its chat's last wake only while the
// chat's last stored turn is the one that sent it. Here another turn was
// stored after it (as another program sharing the history file stores
// one), so the follow-up starts from a fresh world, and that world recalls
// both earlier turns exactly as the stored thread renders them.
TEST(TurnLoopRoundsIntegration, AFollowUpAfterAnotherStoredTurnRecallsTheEarlierTurns) {
  LoopHarness h;
  // A chat of its own: no wire of an earlier test in this process to continue.
  const std::string thread = "thread-5eed0000000000000000000000000044";
  const auto database = workspace_brain::workspace_brain_sqlite_path_for_thread_root(h.root.string());
  ASSERT_TRUE(database);
  h.server.push(loop_test::speech_reply("The session code lives in src/auth.ts."));
  h.server.push(loop_test::speech_reply("The token code is in src/token.ts."));
  ASSERT_TRUE(h.start("Where is the session code?", Json{{"threadId", thread}}));
  ASSERT_TRUE(h.seal(std::chrono::seconds(10), "turn_loop_1"));
  ASSERT_TRUE(wait_chat_unbound(h, thread));
  const Json between = {{"id", "turn_between"},
                        {"userMessage", {{"content", "And the cookie code?"}}},
                        {"completedAt", "2026-12-17T10:00:00Z"},
                        {"rawEvents",
                         {{{"id", "turn_between:a"},
                           {"type", "message"},
                           {"role", "assistant"},
                           {"content", "The cookie code is in src/cookie.ts."}}}}};
  ASSERT_TRUE(workspace_brain::upsert_turn(*database, thread, between));
  const auto stored = workspace_brain::load_thread(*database, thread);
  ASSERT_TRUE(stored && *stored);
  const std::string expected =
      host_chat_turn::previous_turns::render_previous_turns_seat(**stored, false, 0, std::string("turn_loop_2"));
  ASSERT_NE(expected.find("src/auth.ts"), std::string::npos) << expected;
  ASSERT_NE(expected.find("src/cookie.ts"), std::string::npos) << expected;

  ASSERT_TRUE(h.start("And the token code?", Json{{"threadId", thread}, {"turnId", "turn_loop_2"}}));
  ASSERT_TRUE(h.seal(std::chrono::seconds(10), "turn_loop_2"));
  ASSERT_TRUE(wait_chat_unbound(h, thread));
  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(previous_turns_seats(requests[1].body), std::vector<std::string>{expected});
}

TEST(TurnLoopRoundsIntegration, ToolMarkupLeakedIntoTheTextIsRepairedIntoACall) {
  LoopHarness h;
  const std::string leaked =
      "Let me look.\n\n<\xEF\xBD\x9C"
      "DSML\xEF\xBD\x9C"
      "function_calls>\n<\xEF\xBD\x9C"
      "DSML\xEF\xBD\x9C"
      "invoke name=\"workspace_query\"><\xEF\xBD\x9C"
      "DSML\xEF\xBD\x9C"
      "parameter name=\"query\" string=\"true\">auth</\xEF\xBD\x9C"
      "DSML\xEF\xBD\x9C"
      "parameter></\xEF\xBD\x9C"
      "DSML\xEF\xBD\x9C"
      "invoke>\n</\xEF\xBD\x9C"
      "DSML\xEF\xBD\x9C"
      "function_calls>";
  h.server.push(FakeModelServer::Reply::sse({text_chunk(leaked), finish_chunk("stop")}));
  h.server.push(loop_test::speech_reply("Done."));
  ASSERT_TRUE(h.start("Where is auth?"));
  ASSERT_TRUE(h.seal());
  const auto deltas = h.feed_deltas();
  auto returned = std::find_if(deltas.begin(), deltas.end(), [](const Json& d) { return d["kind"] == "wake_return"; });
  ASSERT_NE(returned, deltas.end());
  EXPECT_EQ(returned->value("branch", ""), "execute");
  EXPECT_EQ(returned->value("assistantContent", ""), "Let me look.\n\n");
  ASSERT_EQ((*returned)["expandedActions"].size(), 1u);
  EXPECT_EQ((*returned)["expandedActions"][0].value("name", ""), "workspace_query");
  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].body["messages"].dump().find("workspace_query"), std::string::npos);
}

TEST(TurnLoopRoundsIntegration, HostedProxyOutOfCreditsRerunsTheWakeOnTheUsersOwnKey) {
  LoopHarness h;
  auto endpoints = llm::current_endpoints();
  llm::Endpoints local = endpoints;
  local.openrouter_base = h.server.base_url();
  llm::set_endpoints(local);
  h.server.push(FakeModelServer::Reply::whole(402, R"({"code":"house_credits_empty"})"));
  h.server.push(loop_test::speech_reply("Answered on your key."));
  Json llm{{"provider", "openrouter"},
           {"model", loop_test::MODEL},
           {"apiKey", "house-session-token"},
           {"endpoint", h.server.house_endpoint()},
           {"byokKey", "sk-or-own-key"}};
  ASSERT_TRUE(h.start("Go", Json{{"llm", llm}}));
  auto seal = h.seal();
  llm::set_endpoints(endpoints);
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("assistantText", ""), "Answered on your key.");
  const auto requests = h.wake_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].raw.target.find("/api/house/"), std::string::npos);
  EXPECT_EQ(requests[1].raw.target.find("/api/house/"), std::string::npos);
  EXPECT_EQ(requests[1].header("authorization").value_or(""), "Bearer sk-or-own-key");
  // The same wake ran again: one minted request, one wake index.
  std::size_t minted = 0;
  for (const Json& d : h.feed_deltas()) minted += d["kind"] == "minted_request";
  EXPECT_EQ(minted, 1u);
}

TEST(TurnLoopRoundsIntegration, ADisplacedTurnLeavesTheNewerTurnsWindowBound) {
  LoopHarness h;
  h.server.on(FakeModelServer::any(), FakeModelServer::Reply::sse({text_chunk("...")}, false).then_hang());
  ASSERT_TRUE(h.start("First", Json{{"turnId", "turn_a"}}));
  ASSERT_TRUE(h.wait_requests(1));
  // Started by a road that takes the chat over (an orchestrated turn); a
  // person's message waits for the running turn instead.
  ASSERT_TRUE(h.start("Second", Json{{"turnId", "turn_b"}, {"mode", "tavrin"}}));
  auto first = h.seal(std::chrono::seconds(10), "turn_a");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->value("status", ""), "cancelled");
  ASSERT_TRUE(h.wait_requests(2));
  EXPECT_EQ(h.turn.bus->window_for_chat(loop_test::THREAD), std::optional<std::string>("main"));
  ASSERT_TRUE(h.stop());
  auto second = h.seal(std::chrono::seconds(10), "turn_b");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->value("status", ""), "cancelled");
  EXPECT_TRUE(h.wait_window_unbound());
}

}  // namespace
