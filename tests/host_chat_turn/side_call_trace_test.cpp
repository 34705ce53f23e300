/*
 * Checks the trace record minted for a structured side call and the merging of an execute result's
 * side traces and usage into a turn's own totals. Minted records are compared as compact JSON text
 * once the end time is removed, so a change to a key, a value or a number's format shows up. The
 * absorb test starts from totals that already hold data, which shows that merging appends and adds
 * and does not overwrite.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host_chat_turn/side_calls/side_call_trace.hpp"
#include "platform/time/time.hpp"

namespace {

using host_chat_turn::side_calls::absorb_execute_side_calls;
using host_chat_turn::side_calls::mint_structured_side_call_trace;
using llm::ChatMessage;
using llm::LlmUsage;
using platform::Json;

constexpr std::uint32_t TRACE_U32_MAX = std::numeric_limits<std::uint32_t>::max();

// The record as written, with its one clock reading taken out.
std::string written_without_end(Json trace) {
  // The end time is read from the clock and can't be compared with fixed text, so it is checked
  // for presence, RFC 3339 form and a UTC offset before being erased.
  EXPECT_TRUE(trace.contains("endedAt"));
  const std::string ended = trace.value("endedAt", std::string());
  EXPECT_TRUE(platform::time::parse_rfc3339(ended)) << ended;
  EXPECT_TRUE(ended.ends_with("+00:00")) << ended;
  trace.erase("endedAt");
  return platform::dump_compact(trace);
}

TEST(SideCallTrace, AnsweredCallIsWrittenByteForByte) {
  const std::vector<ChatMessage> messages = {ChatMessage::bare("system", "Be brief."), ChatMessage::user("Hi")};
  const LlmUsage usage{.prompt_tokens = 10, .completion_tokens = 2, .total_tokens = 12, .cached_tokens = 3,
                       .cost = 0.5};
  // The two messages give messageCount 2, the given start time fills both createdAt and startedAt,
  // and the answer text is written at the top level and again inside response.
  const Json trace = mint_structured_side_call_trace("REASONING CONDENSE", "virelo_reasoning_condense", "m/x",
                                                     messages, "2026-12-17T10:00:00+00:00", usage,
                                                     "{\"condensed\":\"c\"}", std::nullopt);
  // The keys stand in alphabetical order at every level, and with no error passed there is no
  // "error" key.
  EXPECT_EQ(written_without_end(trace),
            R"({"actor":"side","content":"{\"condensed\":\"c\"}","createdAt":"2026-12-17T10:00:00+00:00",)"
            R"("iteration":0,"messageCount":2,"mode":"STRUCTURED_SIDE_CALL","requestBody":{"messages":)"
            R"([{"content":"Be brief.","role":"system"},{"content":"Hi","role":"user"}],"model":"m/x"},)"
            R"("response":{"content":"{\"condensed\":\"c\"}","model":"m/x","usage":{"cached_tokens":3,)"
            R"("completion_tokens":2,"cost":0.5,"prompt_tokens":10,"total_tokens":12}},"sideCall":true,)"
            R"("sideCallSchemaName":"virelo_reasoning_condense","sideCallTitle":"REASONING CONDENSE",)"
            R"("startedAt":"2026-12-17T10:00:00+00:00"})");
}

TEST(SideCallTrace, FailedCallsAndTheirErrorTexts) {
  struct Case {
    std::optional<std::string> error;
    std::optional<std::string> written;  // nullopt: no "error" key anywhere
  };
  // Blank text is recognised by its content but nothing is trimmed: "  boom \n" is stored with its
  // spaces and newline, while " \n\t" is treated like no error at all.
  const std::vector<Case> cases = {
      {"  boom \n", "  boom \n"},  // kept with its blanks
      {" \n\t", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const Json trace =
        mint_structured_side_call_trace("T", "s", "m", {}, "2026-01-01T00:00:00+00:00", LlmUsage{}, "", c.error);
    EXPECT_EQ(trace["messageCount"], 0);
    // An empty message list must be written as an empty array, not as null or a missing key.
    EXPECT_EQ(trace["requestBody"]["messages"], Json::array());
    EXPECT_EQ(trace["content"], "");
    EXPECT_EQ(trace["response"]["content"], "");
    // Usage is written in full even when nothing was spent, and the text comparison also fixes
    // cost as 0.0 and not the integer 0.
    EXPECT_EQ(platform::dump_compact(trace["response"]["usage"]),
              R"({"cached_tokens":0,"completion_tokens":0,"cost":0.0,"prompt_tokens":0,"total_tokens":0})");
    EXPECT_EQ(trace["startedAt"], trace["createdAt"]);
    // The error text goes into both the record and its response, or into neither.
    if (c.written) {
      EXPECT_EQ(trace["error"], *c.written);
      EXPECT_EQ(trace["response"]["error"], *c.written);
    } else {
      EXPECT_FALSE(trace.contains("error"));
      EXPECT_FALSE(trace["response"].contains("error"));
    }
  }
}

TEST(SideCallTrace, AbsorbTakesTracesAndUsageOfAnExecuteResult) {
  struct Case {
    const char* what;
    Json execute;
    // This count includes the one trace that is in the list before the call.
    std::size_t traces_after;
    LlmUsage usage_after;
  };
  // The prompt count sits two below the limit, so adding 10 must stop at the maximum. The other
  // fields add plainly: 1 + 4 = 5, 3 + 14 = 17, 0 + 1 = 1 and 0.5 + 0.25 = 0.75.
  const LlmUsage start{.prompt_tokens = TRACE_U32_MAX - 2, .completion_tokens = 1, .total_tokens = 3, .cost = 0.5};
  const Json side_usage = Json{{"prompt_tokens", 10}, {"completion_tokens", 4}, {"total_tokens", 14},
                               {"cached_tokens", 1}, {"cost", 0.25}};
  // Missing keys and values of the wrong type are passed over, leaving the traces and usage as
  // they were.
  const std::vector<Case> cases = {
      {"neither key", Json{{"ok", true}}, 1, start},
      {"traces not an array", Json{{"sideTraces", Json{{"a", 1}}}}, 1, start},
      {"usage not an object", Json{{"sideUsage", 5}}, 1, start},
      {"both",
       Json{{"sideTraces", Json::array({Json{{"t", 1}}, Json{{"t", 2}}})}, {"sideUsage", side_usage}},
       3,
       LlmUsage{.prompt_tokens = TRACE_U32_MAX, .completion_tokens = 5, .total_tokens = 17, .cached_tokens = 1,
                .cost = 0.75}},
  };
  for (const Case& c : cases) {
    // The existing entry keeps index 0, so absorbed traces are expected at 1 and 2 in their
    // original order.
    std::vector<Json> traces = {Json{{"wake", 0}}};
    LlmUsage usage = start;
    absorb_execute_side_calls(traces, usage, c.execute);
    EXPECT_EQ(traces.size(), c.traces_after) << c.what;
    EXPECT_EQ(usage, c.usage_after) << c.what;
    // Only the case that absorbs two traces has entries at these indexes.
    if (c.traces_after == 3) {
      EXPECT_EQ(traces[1], (Json{{"t", 1}}));
      EXPECT_EQ(traces[2], (Json{{"t", 2}}));
    }
  }
}

}  // namespace
