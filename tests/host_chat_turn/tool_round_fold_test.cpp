/*
 * Checks the small decisions taken after a round of tool calls: whether the turn ends as
 * cancelled, what is recorded of the round, which text seals the turn and when the step budget is
 * spent. The round's result comes in as JSON with results, toolEvents and optional seal members,
 * and a list member of the wrong shape counts as empty.
 */
#include "host_chat_turn/tool_round/round_fold.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace host_chat_turn::tool_round {
namespace {

using platform::Json;
using ::testing::ElementsAre;

TEST(RoundFold, StoppedRoundsEndTheTurnOtherErrorsDoNot) {
  platform::runtime::CancellationToken live, stopped;
  stopped.cancel();
  // Either sign is enough: the error text "cancelled" with a live token, or a stopped token, even
  // when the round itself succeeded.
  EXPECT_TRUE(round_ends_cancelled(platform::fail(std::string("cancelled")), live));
  EXPECT_FALSE(round_ends_cancelled(platform::fail(std::string("Chat lane host is not registered.")), live));
  EXPECT_TRUE(round_ends_cancelled(platform::fail(std::string("Chat lane host is not registered.")), stopped));
  EXPECT_TRUE(round_ends_cancelled(empty_execute_json(), stopped));
  EXPECT_FALSE(round_ends_cancelled(empty_execute_json(), live));
  EXPECT_EQ(platform::dump_compact(empty_execute_json()), R"({"ok":true,"results":[],"toolEvents":[]})");
}

TEST(RoundFold, RoundLeavesItsRecordResultsAndPaths) {
  llm::ToolsCompletion completion;
  completion.content = "Done.";
  completion.reasoning = "thought";
  const Json execute = {{"results", {{{"id", "a"}}, {{"id", "b"}}}}, {"toolEvents", {{{"status", "done"}}}}};
  const auto record = wake_record_of_round(completion, execute);
  EXPECT_EQ(record.text, "Done.");
  EXPECT_EQ(record.reasoning, "thought");
  EXPECT_EQ(record.tool_events.size(), 1u);
  EXPECT_TRUE(wake_record_of_round(completion, Json{{"toolEvents", "x"}}).tool_events.empty());

  std::vector<Json> results = {Json{{"id", "old"}}};
  append_round_results(results, execute);
  // results is an object here, not an array, so nothing is added: one old entry plus a and b makes
  // three.
  append_round_results(results, Json{{"results", {{"not", "an array"}}}});
  EXPECT_EQ(results.size(), 3u);

  // An MCP courier is kept without the answer's text, every other member
  // whole; another tool's courier keeps its content.
  const Json mcp = {{"wireKind", "mcp"}, {"id", "m"}, {"server", "fx"}, {"content", "a 27 MB screenshot"}};
  const Json other = {{"wireKind", "terminal"}, {"id", "t"}, {"content", "output"}};
  std::vector<Json> kept;
  append_round_results(kept, Json{{"results", {mcp, other}}});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], (Json{{"wireKind", "mcp"}, {"id", "m"}, {"server", "fx"}}));
  EXPECT_EQ(kept[1], other);
}

TEST(RoundFold, SealTakesTheToolsAnswerOrTheWakesWords) {
  std::vector<turn_record::WakeRecord> wakes = {{"first", "", {}}, {"wake words", "", {}}};
  EXPECT_EQ(seal_after_tools(Json{{"sealTurn", false}}, "wake words", wakes), std::nullopt);
  EXPECT_EQ(seal_after_tools(Json{{"sealTurn", true}}, "wake words", wakes), "wake words");
  EXPECT_EQ(seal_after_tools(Json{{"sealTurn", true}, {"architectureOwnedResponseToUser", "Asked the user."}},
                             "wake words", wakes),
            "Asked the user.");
  // The tool's answer also replaces the text of the last wake, so the record and the seal agree;
  // the earlier wake stays as it was.
  EXPECT_EQ(wakes.back().text, "Asked the user.");
  EXPECT_EQ(wakes.front().text, "first");
}

TEST(RoundFold, StepBudgetCountsWakesForOrchestratorTurnsAndCallsOtherwise) {
  // With true, only the wake count matters: 30 is allowed and 31 is not. With false, only the
  // calls matter: 149 is allowed and 150 is not.
  EXPECT_FALSE(step_budget_exhausted(true, 30, 1000));
  EXPECT_TRUE(step_budget_exhausted(true, 31, 0));
  EXPECT_FALSE(step_budget_exhausted(false, 500, 149));
  EXPECT_TRUE(step_budget_exhausted(false, 1, 150));
  // Plain 32-bit addition would wrap to 3 here.
  EXPECT_EQ(saturating_add(UINT32_MAX - 1, 5), UINT32_MAX);
}

}  // namespace
}  // namespace host_chat_turn::tool_round
