/*
 * Checks how research side calls take their settings from a side call context and how each call is
 * written into a ledger. One ledger goes through an answered call and then two failed ones, so the
 * later checks depend on the traces and usage left by the earlier steps. The caller gets the
 * answer or the error as the return value, while the ledger collects the trace and the added
 * usage.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "host_chat_turn/side_calls/research/research_llm.hpp"

namespace {

using host_chat_turn::side_calls::SideCallContext;
using host_chat_turn::side_calls::SideCallLedger;
using host_chat_turn::side_calls::research::record_research_call;
using host_chat_turn::side_calls::research::ResearchLlm;
using llm::ChatMessage;
using llm::LlmUsage;
using platform::Json;

struct Hunt {
  std::string queries;
};

constexpr std::uint32_t MAX = std::numeric_limits<std::uint32_t>::max();

TEST(ResearchLlm, CopiesTheTurnsSettingsVerbatim) {
  SideCallContext context;
  context.thread_id = "thread-1";
  context.provider = "openrouter";  // not carried: the endpoint alone routes
  // With only the thread id and provider set, the key and model stay empty strings and the
  // endpoint stays nullopt.
  EXPECT_EQ(ResearchLlm::from_coding(context), (ResearchLlm{"", "", "thread-1", std::nullopt}));
  // The blanks around each value must survive, so any trimming in from_coding would fail the
  // comparison below.
  context.api_key = " sk ";
  context.model = " m ";
  context.endpoint = " http://127.0.0.1:1/v1 ";
  EXPECT_EQ(ResearchLlm::from_coding(context), (ResearchLlm{" sk ", " m ", "thread-1", " http://127.0.0.1:1/v1 "}));
}

TEST(ResearchLlm, EachCallLeavesOneTraceAndOnlyAnswersAddUsage) {
  const std::vector<ChatMessage> messages = {ChatMessage::bare("system", "s"), ChatMessage::bare("user", "q")};
  SideCallLedger ledger;
  // Starts one below the 32-bit limit: adding the answer's 10 prompt tokens would wrap to 8, but
  // the sum is expected to stop at MAX.
  ledger.usage = LlmUsage{.prompt_tokens = MAX - 1, .cost = 0.5};

  // The name "served" differs from the requested " m ", so the last check can tell which of the
  // two the trace stores.
  llm::StructuredCompletion<Hunt> answer{Hunt{"a"}, R"({"queries":"a"})", "served", "why", {}};
  answer.usage = LlmUsage{.prompt_tokens = 10, .completion_tokens = 2, .total_tokens = 12, .cost = 0.25};
  auto kept = record_research_call<Hunt>(ledger, "WORKSPACE RESEARCH HUNT", "workspace_research_hunt", " m ",
                                         messages, "2026-12-17T10:00:00+00:00", answer);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->value.queries, "a");
  EXPECT_EQ(ledger.usage.prompt_tokens, MAX);
  EXPECT_EQ(ledger.usage.completion_tokens, 2u);
  EXPECT_EQ(ledger.usage.cost, 0.75);

  const struct {
    std::string error;
    // Whether the trace carries an "error" key; a blank error text leaves it out, yet the caller
    // still gets that text back unchanged.
    bool error_key;
  } failures[] = {{"virelo.no_endpoints:OpenRouter", true}, {"  \n", false}};
  for (const auto& failure : failures) {
    auto returned = record_research_call<Hunt>(ledger, "WEB RESEARCH SUMMARY", "web_research_summary", "m", messages,
                                               "t", platform::fail(failure.error));
    ASSERT_FALSE(returned);
    EXPECT_EQ(returned.error(), failure.error);
    const Json& trace = ledger.traces.back();
    EXPECT_EQ(trace["content"], "");
    EXPECT_EQ(trace["response"]["usage"]["total_tokens"], 0);
    EXPECT_EQ(trace.contains("error"), failure.error_key);
  }
  // One trace for the answered call plus one for each of the two failures.
  EXPECT_EQ(ledger.traces.size(), 3u);
  EXPECT_EQ(ledger.usage.completion_tokens, 2u);  // failures add nothing
  EXPECT_EQ(ledger.usage.cost, 0.75);
  const Json& first = ledger.traces[0];
  EXPECT_EQ(first["sideCallTitle"], "WORKSPACE RESEARCH HUNT");
  EXPECT_EQ(first["requestBody"]["model"], " m ");
  EXPECT_EQ(first["content"], R"({"queries":"a"})");
  EXPECT_EQ(first["response"]["model"], " m ");  // the model asked for, not the one that served
}

}  // namespace
