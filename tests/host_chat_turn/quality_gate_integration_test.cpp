// The quality gate in scripted chat turns whose settings switch it on: a
// redo sends the agent back to work in the same turn with the instruction in
// its wire, a polish-only answer hands back the closer with the proposal,
// and a gate that fails hands the closer back unchanged.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loop_harness.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "support/stored_traces.hpp"

namespace {

using loop_test::LoopHarness;
using platform::Json;
using support::FakeModelServer;

constexpr const char* GATE_TOOL = "virelo_quality_gate";

Json gate_prefs() { return Json{{"wakeToolPrefs", {{"qualityGateEnabled", true}}}}; }

// The short pause keeps the retries after a failed gate call from slowing the tests.
host_chat_turn::loop::LoopServices quick_gate() {
  host_chat_turn::loop::LoopServices services;
  services.gate_timings.completion.retry_pause = std::chrono::milliseconds(10);
  return services;
}

// Keeps the feed's order. A delta without a kind reads as an empty string and so matches none of
// the kinds asked for here.
std::vector<Json> deltas_of_kind(LoopHarness& h, const std::string& kind) {
  std::vector<Json> out;
  for (const Json& delta : h.feed_deltas()) {
    if (delta.value("kind", "") == kind) out.push_back(delta);
  }
  return out;
}

// Every stored model-call trace of the harness's turn, as one text.
std::string stored_traces(const LoopHarness& h) {
  auto database = workspace_brain::workspace_brain_sqlite_path_for_thread_root(h.root.string());
  if (!database) return "";
  auto connection = platform::sqlite::Connection::open(*database);
  if (!connection) return "";
  auto traces = support::read_model_call_traces(*connection, "turn_loop_1");
  std::string out;
  if (!traces) return out;
  for (const Json& trace : *traces) out += trace.dump() + "\n";
  return out;
}

// Joins only contents that are strings, one per line. Null contents and lists of parts are
// skipped, so a search in the result covers plain text messages alone.
std::string all_text(const Json& request) {
  std::string text;
  for (const Json& message : request.value("messages", Json::array())) {
    if (message.contains("content") && message["content"].is_string()) text += message["content"].get<std::string>() + "\n";
  }
  return text;
}

TEST(QualityGateTurnIntegration, ARedoSendsTheAgentBackToWorkWithTheInstruction) {
  LoopHarness h(quick_gate());
  // The server hands out its replies in the order they were pushed, so the script must follow the
  // turn: the agent's closer, the gate's verdict, then the agent's second closer.
  h.server.push(loop_test::speech_reply("All done."));
  h.server.push(loop_test::one_call("g1", GATE_TOOL,
                                    Json{{"transition", "Checking the loader against the request."},
                                         {"verdict", "redo"},
                                         {"next_pass", ""},
                                         {"agent_instruction", "Handle an empty file too."}}));
  h.server.push(loop_test::speech_reply("Now the empty file works as well."));
  ASSERT_TRUE(h.start("Fix the loader", gate_prefs()));
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete") << seal->dump();
  // The gate runs once per turn: the second hand-back goes straight out.
  EXPECT_EQ(seal->value("assistantText", ""), "Now the empty file works as well.");

  const auto requests = h.wake_requests();
  // Exactly three requests: the first wake, the gate's question and the second wake. A fourth
  // would mean that the gate had also questioned the second closer.
  ASSERT_EQ(requests.size(), 3u);
  const Json& gate = requests[1].body;
  EXPECT_EQ(gate["tools"][0]["function"].value("name", ""), GATE_TOOL) << gate.dump();
  const std::string asked = all_text(gate);
  EXPECT_NE(asked.find("You are about to mark this task as complete."), std::string::npos);
  // The closer that is being held back has to be in the gate's question, since that is what it
  // judges.
  EXPECT_NE(asked.find("All done."), std::string::npos);
  const std::string second_wake = all_text(requests[2].body);
  // The second wake gets the fixed opening, the gate's instruction and the withheld closer,
  // separated by blank lines, so the agent can see what it said and that it was not delivered.
  EXPECT_NE(second_wake.find("Continue this turn. Do not hand back yet. Do not summarize as if you are done.\n\n"
                             "Handle an empty file too.\n\nWithheld closer:\nAll done."),
            std::string::npos)
      << second_wake;

  const auto verdicts = deltas_of_kind(h, "triage_model_response");
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts[0]["qualityGate"].value("verdict", ""), "redo");
  const auto releases = deltas_of_kind(h, "quality_gate_release");
  ASSERT_EQ(releases.size(), 1u);
  // On a redo the release carries the transition alone. The first closer must not reach the feed,
  // because the agent is about to go on working.
  EXPECT_EQ(releases[0].value("content", ""), "Checking the loader against the request.");
}

TEST(QualityGateTurnIntegration, APolishOnlyAnswerStreamedAsTextHandsBackTheProposal) {
  LoopHarness h(quick_gate());
  h.server.push(loop_test::speech_reply("Shipped the loader."));
  // The gate answers in plain text here and not through its tool, and the text is split inside a
  // JSON string. The pieces must be joined before the answer can be read.
  h.server.push(FakeModelServer::Reply::sse(
      {loop_test::text_chunk("{\"transition\":\"Looking over the"),
       loop_test::text_chunk(" edits.\",\"verdict\":\"polish_only\",\"next_pass\":\"On a next polish pass, I'd like "
                             "to tidy the names.\",\"agent_instruction\":\"\"}"),
       loop_test::finish_chunk("stop")}));
  ASSERT_TRUE(h.start("Fix the loader", gate_prefs()));
  auto seal = h.seal();
  ASSERT_TRUE(seal);
  // The parts are joined by blank lines in a fixed order: transition, the agent's closer, next
  // pass. The seal and the release delta must both carry this same text.
  const std::string handback =
      "Looking over the edits.\n\nShipped the loader.\n\nOn a next polish pass, I'd like to tidy the names.";
  EXPECT_EQ(seal->value("assistantText", ""), handback);
  const auto releases = deltas_of_kind(h, "quality_gate_release");
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].value("content", ""), handback);
  // Two requests, the agent's and the gate's: a polish-only verdict does not wake the agent again.
  EXPECT_EQ(h.wake_requests().size(), 2u);
  EXPECT_NE(stored_traces(h).find("QUALITY GATE"), std::string::npos) << "the gate's trace was not kept";
}

TEST(QualityGateTurnIntegration, AFailedGateHandsTheCloserBackUnchanged) {
  LoopHarness h(quick_gate());
  h.server.push(loop_test::speech_reply("  Done.  "));
  // The agent's reply is first in the queue, so these server errors are met by the gate's calls.
  for (int i = 0; i < 3; ++i) h.server.push(FakeModelServer::Reply::whole(500, "gate down"));
  ASSERT_TRUE(h.start("Fix the loader", gate_prefs()));
  // The longer wait leaves room for the gate's retries before the turn is sealed.
  auto seal = h.seal(std::chrono::seconds(20));
  ASSERT_TRUE(seal);
  EXPECT_EQ(seal->value("status", ""), "turn_complete");
  // The turn still completes with the agent's own words, apart from the outer spaces, which are
  // trimmed.
  EXPECT_EQ(seal->value("assistantText", ""), "Done.");
  // Without a readable answer there is no verdict, so none may appear in the feed.
  EXPECT_TRUE(deltas_of_kind(h, "triage_model_response").empty());
  // The reply body "gate down" must be found in the stored traces, since the feed has no verdict
  // to explain what happened. The helper returns an empty string if the database cannot be read,
  // which fails this check as well.
  EXPECT_NE(stored_traces(h).find("gate down"), std::string::npos) << "the trace does not say why the gate failed";
}

}  // namespace
