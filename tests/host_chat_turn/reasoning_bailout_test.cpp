/*
 * Exercises the halt of a wake whose reasoning grows too long, from the character count up to the
 * side call that condenses it. The first tests work on plain values: a watch fed with deltas
 * against a shared budget, the reader of the model's answer, the trace record, and the state that
 * carries a pending message between wakes. The fixture tests then run the whole side call against
 * a fake model server and check the rewake text, the usage and the trace. Failures must still give
 * a usable result: the bare continue text and a trace marked as failed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "host_chat_turn/side_calls/reasoning_bailout.hpp"
#include "llm/service_endpoints.hpp"
#include "support/fake_model_server.hpp"
#include "support/test_endpoints.hpp"

namespace {

using namespace std::chrono_literals;
using namespace host_chat_turn::side_calls;
using llm::ChatMessage;
using platform::Json;
using support::FakeModelServer;
using Reply = FakeModelServer::Reply;

// Bytes and characters differ here by a factor of three, so a threshold counted in bytes would
// already fire after 11,000 of these and the cases below would show it.
const std::string SNOWMAN = "\xE2\x98\x83";  // three bytes, one character

std::string repeat(const std::string& piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// The tool arguments travel as a string of JSON inside the JSON reply, so a test can script an
// answer of the wrong shape while the reply around it stays well formed. The 520 total tokens are
// what a successful call must report.
Json bailout_response(const std::string& arguments) {
  Json call{{"id", "c1"}, {"type", "function"},
            {"function", {{"name", "virelo_reasoning_bailout"}, {"arguments", arguments}}}};
  return Json{{"model", "m"},
              {"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"tool_calls", Json::array({call})}}},
                                            {"finish_reason", "tool_calls"}}})},
              {"usage", {{"prompt_tokens", 500}, {"completion_tokens", 20}, {"total_tokens", 520}, {"cost", 0.02}}}};
}

// The edge lies between 32,999 and 33,000 characters. In the third case 32,999 whole characters
// plus one byte and then two more make 33,000 and stop; in the fourth 32,998 plus a split one make
// 32,999 and do not.
TEST(ReasoningBailout, ThresholdCountsCharactersAcrossSplitDeltas) {
  struct Case {
    const char* what;
    std::vector<std::string> deltas;
    bool stops;
  };
  // The last character's bytes may arrive in separate deltas.
  const std::vector<Case> cases = {
      {"32,999 characters", {repeat(SNOWMAN, 32'000), repeat(SNOWMAN, 999)}, false},
      {"33,000 characters", {repeat(SNOWMAN, 32'999), SNOWMAN}, true},
      {"split last character", {repeat(SNOWMAN, 32'999), SNOWMAN.substr(0, 1), SNOWMAN.substr(1)}, true},
      {"split before the edge", {repeat(SNOWMAN, 32'998), SNOWMAN.substr(0, 2), SNOWMAN.substr(2)}, false},
  };
  for (const Case& c : cases) {
    // A new budget for each case, as a stop in one case would otherwise count in the next.
    BailoutBudget budget;
    WakeReasoningWatch watch(budget);
    bool stopped = false;
    // The call stands left of the || so that every delta is fed; the other way round, a first stop
    // would short-circuit the rest.
    for (const std::string& delta : c.deltas) stopped = watch.take(delta) || stopped;
    EXPECT_EQ(stopped, c.stops) << c.what;
    EXPECT_EQ(watch.bailed_out(), c.stops) << c.what;
    // A stop spends exactly one unit of the budget, and reasoning that stays under the threshold
    // spends none.
    EXPECT_EQ(budget.used(), c.stops ? 1u : 0u) << c.what;
  }
}

// The budget outlives the wakes while the watch is new for each one, so the limit of two belongs
// to the turn and the single stop to the wake.
TEST(ReasoningBailout, AtMostTwoPerTurnAndOncePerWake) {
  BailoutBudget budget;
  const std::string long_reasoning = repeat("x", 33'000);
  std::vector<bool> stopped;
  for (int wake = 0; wake < 3; ++wake) {
    WakeReasoningWatch watch(budget);
    bool any = watch.take(long_reasoning);
    any = watch.take("more") || any;  // a wake is stopped once
    // Past the threshold further text no longer reports a stop, neither in a wake that was stopped
    // nor in the third, which had no budget left.
    EXPECT_EQ(watch.take("more"), false);
    stopped.push_back(any);
  }
  // All three wakes pass the threshold, but the third finds both units spent and runs on.
  EXPECT_EQ(stopped, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(budget.used(), 2u);
}

TEST(ReasoningBailout, AnswerRecordAndContinueDisplay) {
  struct Case {
    std::string text;
    // Decisions first, then the next move; nullopt means that the text must be refused.
    std::optional<std::pair<std::string, std::string>> read;
  };
  // An array is read by position and may lack its second element, but a third is an error. An
  // object may miss a field or carry unknown ones, yet a wrong type or a repeated key is refused.
  // Spaces survive the reading, as " x " shows; they are trimmed later, when the rewake text is
  // built.
  const std::vector<Case> cases = {
      {R"(["done","edit the loader"])", std::pair<std::string, std::string>{"done", "edit the loader"}},
      {R"(["done"])", std::pair<std::string, std::string>{"done", ""}},
      {R"({"next_move":" x ","other":1})", std::pair<std::string, std::string>{"", " x "}},
      {R"(["a","b","c"])", std::nullopt},
      {R"({"decisions":1})", std::nullopt},
      {R"({"decisions":"a","decisions":"b"})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = BailoutJson::json_reader().read_text(c.text);
    if (c.read) {
      // Asserted rather than expected, because the next lines dereference the result.
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(read->decisions, c.read->first);
      EXPECT_EQ(read->next_move, c.read->second);
    } else {
      EXPECT_FALSE(read) << c.text;
    }
  }
  // The line break is a separator: it appears between two non-empty parts and not beside an empty
  // one.
  EXPECT_EQ(continue_reasoning_display("a", "b"), "a\nb");
  EXPECT_EQ(continue_reasoning_display("", "b"), "b");
  EXPECT_EQ(continue_reasoning_display("a", ""), "a");
  EXPECT_EQ(continue_reasoning_display("", ""), "");
}

TEST(ReasoningBailout, TraceRecordShowsTheForcedToolAndAlwaysTheError) {
  // The last argument is a blank error, and it must still be written, both at the top of the trace
  // and inside its response.
  Json trace = bailout_side_call_trace("m", "thinking", "2026-12-17T10:00:00+00:00", "", llm::LlmUsage{}, " ");
  // No end time is passed in, so this field cannot be part of a fixed expected text.
  trace.erase("endedAt");
  // Comparing the whole dump pins names, nesting and number forms, such as a cost of 0.0 beside
  // integer token counts. The instruction goes through the same dump so that its line breaks are
  // escaped alike.
  EXPECT_EQ(platform::dump_compact(trace),
            R"({"actor":"bailout","content":"","createdAt":"2026-12-17T10:00:00+00:00","error":" ","iteration":0,)"
            R"("messageCount":2,"mode":"STRUCTURED_SIDE_CALL","requestBody":{"messages":[{"content":)" +
                platform::dump_compact(Json(std::string(BAILOUT_INSTRUCTION))) +
                R"(,"role":"system"},{"content":"thinking","role":"user"}],"model":"m","tool_choice":{"function":)"
                R"({"name":"virelo_reasoning_bailout"},"type":"function"},"tools":[{"function":{"name":)"
                R"("virelo_reasoning_bailout","parameters":{"type":"object"}},"type":"function"}]},"response":)"
                R"({"content":"","error":" ","model":"m","usage":{"cached_tokens":0,"completion_tokens":0,)"
                R"("cost":0.0,"prompt_tokens":0,"total_tokens":0}},"sideCall":true,"sideCallSchemaName":)"
                R"("virelo_reasoning_bailout","sideCallTitle":"REASONING BAILOUT","startedAt":)"
                R"("2026-12-17T10:00:00+00:00"})");
  // Eleven lines, four of them empty.
  EXPECT_EQ(std::count(BAILOUT_INSTRUCTION.begin(), BAILOUT_INSTRUCTION.end(), '\n'), 10);
}

TEST(ReasoningBailout, TurnStateCarriesThePendingMessageUntilAWakeCompletes) {
  BailoutTurnState state;
  const std::vector<ChatMessage> wire = {ChatMessage::user("task")};
  // With nothing pending, the messages and the wake index pass through unchanged.
  EXPECT_EQ(state.request_messages(wire), wire);
  EXPECT_EQ(state.feed_wake_index(3), 3u);

  state.after_bailout(2, "first", "rewake one");
  // A second stop before any wake completes replaces the pending message but adds to the reasoning
  // shown.
  state.after_bailout(3, "second", "rewake two");
  auto request = state.request_messages(wire);
  // Two, not three: the first rewake text is gone, and the newest follows the task as a system
  // message.
  ASSERT_EQ(request.size(), 2u);
  EXPECT_EQ(request.back(), ChatMessage::bare("system", "rewake two"));
  EXPECT_EQ(state.shown_so_far(), "first\nsecond");
  // The feed stays on wake 2, the first one stopped, so the wakes that continue it share its
  // index.
  EXPECT_EQ(state.feed_wake_index(4), 2u);

  // Completion clears the pending message and the kept index together; wake 5 is then itself
  // again.
  state.after_completion();
  EXPECT_EQ(state.request_messages(wire), wire);
  EXPECT_EQ(state.feed_wake_index(5), 5u);
}

TEST(ReasoningBailout, StoppedWakeTraceCarriesItsReasoning) {
  Json with_response{{"error", "reasoning_bailout"}, {"response", {{"model", "m"}}}};
  // The reason and the reasoning are written twice, at the top level and inside the response
  // object.
  mark_bailout_wake_trace(with_response, "long thought");
  EXPECT_EQ(with_response, (Json{{"error", "reasoning_bailout"},
                                 {"finishReason", "reasoning_bailout"},
                                 {"reasoning", "long thought"},
                                 {"response", {{"finishReason", "reasoning_bailout"}, {"model", "m"},
                                               {"reasoning", "long thought"}}}}));
  // A response that is plain text has no place for fields, so it stays as it is and the top level
  // alone is marked.
  Json text_response{{"response", "raw"}};
  mark_bailout_wake_trace(text_response, "r");
  EXPECT_EQ(text_response["response"], "raw");
  EXPECT_EQ(text_response["reasoning"], "r");
  EXPECT_EQ(wake_return_delta(), (Json{{"kind", "wake_return"}}));
}

class BailoutIntegration : public ::testing::Test {
 protected:
  BailoutIntegration() {
    // The server is a member and thus already built when this body runs, so its address can be
    // handed out here.
    llm::set_endpoints(support::model_server_endpoints(server_));
    context_.model = "test/model";
    context_.api_key = "sk";
    context_.thread_id = "thread-1";
    context_.endpoint = server_.endpoint();
    // Long enough for any answer under a sanitizer; the time-out case shrinks it.
    timings_.bailout_timeout = 5s;
    timings_.completion.retry_pause = 5ms;
  }

  FakeModelServer server_;
  SideCallContext context_;
  SideCallTimings timings_;
  platform::runtime::CancellationToken token_;
};

TEST_F(BailoutIntegration, AnswerBecomesTheRewakeText) {
  // Exactly at the threshold, and 99,000 bytes long; the request and the trace must both carry it
  // uncut.
  const std::string reasoning = repeat(SNOWMAN, 33'000);
  // The spaces around both fields must be gone from the rewake text.
  server_.push(Reply::whole(200, bailout_response(R"({"decisions":"  use the cache ","next_move":" edit a.ts "})").dump()));
  const BailoutResult result = run_reasoning_bailout(reasoning, context_, token_, timings_);
  EXPECT_TRUE(result.condensed);
  EXPECT_EQ(result.rewake_text,
            "Your reasoning was halted at the bailout threshold. Here is what you concluded:\n\nDECISIONS:\nuse the "
            "cache\n\nNEXT MOVE:\nedit a.ts\n\n" +
                std::string(BAILOUT_CONTINUE_TEXT));
  EXPECT_EQ(result.usage.total_tokens, 520u);
  EXPECT_EQ(result.trace["actor"], "bailout");
  EXPECT_FALSE(result.trace.contains("error"));
  EXPECT_EQ(result.trace["requestBody"]["messages"][1]["content"], reasoning);
  EXPECT_EQ(server_.requests().at(0).forced_tool(), "virelo_reasoning_bailout");
  EXPECT_EQ(server_.requests().at(0).body["messages"][1]["content"], reasoning);
}

TEST_F(BailoutIntegration, OnlyANextMoveLeavesTheDecisionsEmpty) {
  server_.push(Reply::whole(200, bailout_response(R"({"next_move":"run it"})").dump()));
  const BailoutResult result = run_reasoning_bailout("r", context_, token_, timings_);
  // The empty decisions leave their heading in place: its own line break and the two before the
  // next heading make three in a row.
  EXPECT_TRUE(result.rewake_text.starts_with(
      "Your reasoning was halted at the bailout threshold. Here is what you concluded:\n\nDECISIONS:\n\n\nNEXT "
      "MOVE:\nrun it\n\n"));
}

TEST_F(BailoutIntegration, EveryFailureGivesTheFailedTraceAndTheBareContinueText) {
  struct Case {
    const char* what;
    std::optional<Reply> reply;  // nullopt: no call may be made
    std::string api_key;
    bool cancelled;
  };
  const std::vector<Case> cases = {
      {"blank fields", Reply::whole(200, bailout_response(R"({"decisions":"","next_move":"  "})").dump()), "sk", false},
      {"provider error", Reply::whole(401, "no"), "sk", false},
      {"time-out", Reply::chunks({}).then_hang(), "sk", false},
      {"unreadable", Reply::whole(200, bailout_response(R"(["a","b","c"])").dump()), "sk", false},
      {"blank key", std::nullopt, " ", false},
      {"stopped turn", std::nullopt, "sk", true},
  };
  for (const Case& c : cases) {
    // One server per case, so the request count at the end belongs to this case alone.
    FakeModelServer server;
    if (c.reply) server.on(FakeModelServer::any(), *c.reply);
    context_.endpoint = server.endpoint();
    context_.api_key = c.api_key;
    platform::runtime::CancellationToken token;
    if (c.cancelled) token.cancel();
    // Compared as a std::string, since == on the char pointer would compare addresses.
    timings_.bailout_timeout = std::string(c.what) == "time-out" ? 150ms : 5s;
    const auto started = std::chrono::steady_clock::now();
    const BailoutResult result = run_reasoning_bailout("thinking", context_, token, timings_);
    // The bound lies between 150 ms and 5 s, so the hanging case passes by its shortened limit and
    // not by the usual one.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.what;
    EXPECT_FALSE(result.condensed) << c.what;
    EXPECT_EQ(result.rewake_text, BAILOUT_CONTINUE_TEXT) << c.what;
    // Zero even for the blank and the unreadable answer, whose replies do report 520 tokens.
    EXPECT_TRUE(result.usage.is_zero()) << c.what;
    EXPECT_EQ(result.trace["error"], "bailout condense failed") << c.what;
    EXPECT_EQ(result.trace["content"], "") << c.what;
    EXPECT_EQ(result.trace["messageCount"], 2) << c.what;
    // A blank key or a turn already stopped must end the side call before anything is sent.
    if (!c.reply) {
      EXPECT_TRUE(server.requests().empty()) << c.what;
    }
  }
}

}  // namespace
