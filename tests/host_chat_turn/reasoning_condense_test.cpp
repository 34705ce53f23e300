/*
 * Exercises how the reasoning of a tool-call message is made fit to be sent back to the model:
 * kept, dropped, condensed by a side call, or cut to 9,999 characters. The first tests need no
 * server and cover the choices made without a call, the answer reader and the ageing of older
 * messages. The fixture tests script a fake model server and check the message together with the
 * ledger, which holds the traces and the usage of the call. Where the call brings nothing usable,
 * the cut takes its place.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include "host_chat_turn/side_calls/reasoning_condense.hpp"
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

// "é" is two bytes and one character.
std::string chars(std::size_t count) {
  std::string out;
  // Two bytes a piece, so 9,999 characters are 19,998 bytes and a limit counted in bytes would cut
  // far too early.
  for (std::size_t i = 0; i < count; ++i) out += "\xC3\xA9";
  return out;
}

// Empty text plus one call: the call is what makes a message count in the ageing test below.
ChatMessage tool_message() {
  llm::ToolCall call;
  call.id = "c1";
  call.function = {"workspace_query", "{}"};
  return ChatMessage::assistant_tool_calls("", std::vector<llm::ToolCall>{call});
}

// The arguments are passed as text, so blank and ill-shaped answers can be scripted too. The 110
// total tokens return in the ledger's usage.
Json condense_response(const std::string& arguments) {
  Json call{{"id", "c1"}, {"type", "function"},
            {"function", {{"name", "virelo_reasoning_condense"}, {"arguments", arguments}}}};
  return Json{{"model", "m"},
              {"choices", Json::array({Json{{"message", {{"role", "assistant"}, {"tool_calls", Json::array({call})}}},
                                            {"finish_reason", "tool_calls"}}})},
              {"usage", {{"prompt_tokens", 100}, {"completion_tokens", 10}, {"total_tokens", 110}, {"cost", 0.01}}}};
}

TEST(ReasoningCondense, ShortReasoningAndModelFamiliesNeedNoCall) {
  const Json details = Json::array({Json{{"type", "reasoning.text"}, {"text", "t"}}});
  struct Case {
    const char* model;
    std::string reasoning;
    // nullopt means that the field must end up unset, not merely empty.
    std::optional<std::string> kept;  // the message's reasoning afterwards
    bool details_kept;
  };
  // The first case is over 10,000 characters with its spaces but 9,999 once trimmed, and needs no
  // call. Blank reasoning is dropped. For the Claude and Gemini names even 40,000 characters are
  // dropped without a call while the details stay; for the DeepSeek name it is the other way
  // round.
  const std::vector<Case> cases = {
      {"openai/gpt-5", "  " + chars(9'999) + "\n", chars(9'999), true},
      {"openai/gpt-5", " \n\t ", std::nullopt, true},
      {"anthropic/claude-sonnet-4", chars(40'000), std::nullopt, true},
      {"google/gemini-3-pro-preview", chars(40'000), std::nullopt, true},
      {"deepseek/deepseek-v3.2", "short", "short", false},
  };
  for (const Case& c : cases) {
    SideCallContext context;
    context.model = c.model;
    context.api_key = "sk";
    context.endpoint = "http://127.0.0.1:9/v1";  // nothing may be called
    llm::ToolsCompletion completion;
    completion.reasoning = c.reasoning;
    completion.reasoning_details = details;
    ChatMessage message = tool_message();
    // Old values are planted in both fields, so a case passes only if they are replaced or
    // cleared.
    message.reasoning = "stale";
    message.reasoning_details = Json::array({"stale"});
    platform::runtime::CancellationToken token;
    const SideCallLedger ledger = attach_confirmation_wire_reasoning(message, completion, context, token);
    // An empty ledger means no trace and so no side call.
    EXPECT_TRUE(ledger.empty()) << c.model;
    EXPECT_EQ(message.reasoning, c.kept) << c.model;
    if (c.details_kept) {
      EXPECT_EQ(message.reasoning_details, details) << c.model;
    } else {
      EXPECT_FALSE(message.reasoning_details) << c.model;
    }
  }
}

TEST(ReasoningCondense, NoModelOrKeyCutsWithoutACall) {
  SideCallContext context;
  context.model = "openai/gpt-5";
  // A key of spaces counts as no key.
  context.api_key = " ";
  llm::ToolsCompletion completion;
  completion.reasoning = chars(20'000);
  ChatMessage message = tool_message();
  platform::runtime::CancellationToken token;
  // The missing key leaves no trace in the ledger; the caller just gets the cut text.
  EXPECT_TRUE(attach_confirmation_wire_reasoning(message, completion, context, token).empty());
  EXPECT_EQ(message.reasoning, chars(9'999));
  // Called directly, the side call does name its reason, which the function above keeps out of the
  // ledger.
  EXPECT_EQ(run_condense_side_call("x", context, token).error(), "No runnable LLM for reasoning condense.");
}

TEST(ReasoningCondense, RawUnderFloorAndTheAnswerRecord) {
  EXPECT_EQ(raw_under_floor(chars(9'999)), chars(9'999));
  // One character over loses one whole character, that is two bytes, and never half of one.
  EXPECT_EQ(raw_under_floor(chars(10'000)), chars(9'999));
  // Pins the length in bytes, so an accidental edit of the instruction shows up here.
  EXPECT_EQ(CONDENSE_INSTRUCTION.size(), 179u);

  struct Case {
    std::string text;
    std::optional<std::string> condensed;  // nullopt: a reading error
  };
  // A missing field or element reads as an empty string, while an explicit null is an error.
  // Unknown fields pass; a second array element, a repeated key or a bare string does not.
  const std::vector<Case> cases = {
      {R"({"condensed":"short","extra":1})", "short"},
      {"{}", ""},
      {R"(["only"])", "only"},
      {"[]", ""},
      {R"(["a","b"])", std::nullopt},
      {R"({"condensed":null})", std::nullopt},
      {R"({"condensed":"a","condensed":"b"})", std::nullopt},
      {R"("text")", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = CondenseJson::json_reader().read_text(c.text);
    if (c.condensed) {
      ASSERT_TRUE(read) << c.text << ": " << read.error();
      EXPECT_EQ(read->condensed, *c.condensed);
    } else {
      EXPECT_FALSE(read) << c.text;
    }
  }
  // Column 6 is the end of the offending value: four letters and two quotes.
  EXPECT_EQ(CondenseJson::json_reader().read_text(R"("text")").error(),
            "invalid type: string \"text\", expected struct CondenseJson at line 1 column 6");
}

TEST(ReasoningCondense, AgeingKeepsTheSixNewestToolCallMessages) {
  std::vector<ChatMessage> wire;
  // Each round adds a tool-call message at an even index and a plain assistant message at the odd
  // one after it, which gives sixteen messages in all.
  for (int i = 0; i < 8; ++i) {
    ChatMessage message = tool_message();
    message.reasoning = "r" + std::to_string(i);
    message.reasoning_details = Json::array({i});
    wire.push_back(message);
    ChatMessage plain = ChatMessage::bare("assistant", "said");
    plain.reasoning = "spoken";
    wire.push_back(plain);
  }
  EXPECT_EQ(assistant_tools_indices(wire), (std::vector<std::size_t>{0, 2, 4, 6, 8, 10, 12, 14}));
  // Of the eight tool-call messages the six newest keep their reasoning, so rounds 0 and 1 are
  // aged.
  age_wire_reasoning_retain_for_model(wire, "any");
  for (int i = 0; i < 8; ++i) {
    const ChatMessage& message = wire[2 * i];
    if (i < 2) {
      // Aged fields stay present but empty; an unset field would not equal an empty string.
      EXPECT_EQ(message.reasoning, "");
      EXPECT_EQ(message.reasoning_details, Json::array());
    } else {
      EXPECT_EQ(message.reasoning, "r" + std::to_string(i));
    }
    // Plain messages keep their reasoning however old they are, and they do not use up any of the
    // six places.
    EXPECT_EQ(wire[2 * i + 1].reasoning, "spoken");
  }
}

class CondenseIntegration : public ::testing::Test {
 protected:
  CondenseIntegration() {
    llm::set_endpoints(support::model_server_endpoints(server_));
    context_.model = "openai/gpt-5";
    context_.api_key = "sk";
    context_.thread_id = "thread-1";
    context_.endpoint = server_.endpoint();
    // Long enough for any answer under a sanitizer; the time-out case shrinks it.
    timings_.condense_timeout = 5s;
    timings_.completion.retry_pause = 5ms;
  }

  // Wraps the text in a completion that has nothing but reasoning, and uses the fixture's token so
  // that a test can cancel the call from outside.
  SideCallLedger attach(ChatMessage& message, const std::string& reasoning) {
    llm::ToolsCompletion completion;
    completion.reasoning = reasoning;
    return attach_confirmation_wire_reasoning(message, completion, context_, token_, timings_);
  }

  FakeModelServer server_;
  SideCallContext context_;
  SideCallTimings timings_;
  platform::runtime::CancellationToken token_;
};

TEST_F(CondenseIntegration, LongReasoningIsCondensedAndTraced) {
  const std::string condensed = chars(12'000);  // kept whole, however long
  // Two dumps: the inner one makes the arguments text, the outer one the body of the reply.
  server_.push(Reply::whole(200, condense_response(Json{{"condensed", "  " + condensed + " "}}.dump()).dump()));
  ChatMessage message = tool_message();
  // One character more than the longest text that is kept without a call.
  const SideCallLedger ledger = attach(message, chars(10'000));
  // The spaces around the answer are trimmed, and its 12,000 characters are not measured against
  // the limit again.
  EXPECT_EQ(message.reasoning, condensed);
  ASSERT_EQ(ledger.traces.size(), 1u);
  EXPECT_EQ(ledger.usage.total_tokens, 110u);
  const Json& trace = ledger.traces[0];
  EXPECT_EQ(trace["sideCallTitle"], "REASONING CONDENSE");
  EXPECT_EQ(trace["sideCallSchemaName"], "virelo_reasoning_condense");
  EXPECT_EQ(trace["requestBody"]["messages"][1]["content"], chars(10'000));
  EXPECT_FALSE(trace.contains("error"));

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].forced_tool(), "virelo_reasoning_condense");
  EXPECT_EQ(requests[0].body["messages"][0]["content"], std::string(CONDENSE_INSTRUCTION));
}

TEST_F(CondenseIntegration, BlankAnswerErrorAndTimeOutFallBackToTheCut) {
  struct Case {
    const char* what;
    Reply reply;
    // nullopt marks a call that worked but brought nothing to use.
    std::optional<std::string> error;
    std::uint32_t tokens;
  };
  // The blank answer still costs its 110 tokens and leaves a trace without an error. The two
  // failures report no tokens and put their reason in the trace.
  const std::vector<Case> cases = {
      {"blank condensed", Reply::whole(200, condense_response(R"({"condensed":"  "})").dump()), std::nullopt, 110},
      {"client error", Reply::whole(400, "bad"), "OpenAI-compatible endpoint error (400 Bad Request): bad", 0},
      {"no answer in time", Reply::chunks({}).then_hang(), "reasoning_condense_timeout", 0},
  };
  for (const Case& c : cases) {
    FakeModelServer server;
    server.on(FakeModelServer::any(), c.reply);
    context_.endpoint = server.endpoint();
    // The hanging case alone gets the short limit; the 3 s bound below would fail if it ran into
    // the usual 5 s.
    timings_.condense_timeout = c.error == "reasoning_condense_timeout" ? 150ms : 5s;
    ChatMessage message = tool_message();
    const auto started = std::chrono::steady_clock::now();
    const SideCallLedger ledger = attach(message, chars(10'000));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.what;
    // However the call went, the message ends with the same cut: 10,000 characters less one.
    EXPECT_EQ(message.reasoning, chars(9'999)) << c.what;
    ASSERT_EQ(ledger.traces.size(), 1u) << c.what;
    EXPECT_EQ(ledger.usage.total_tokens, c.tokens) << c.what;
    if (c.error) {
      EXPECT_EQ(ledger.traces[0]["error"], *c.error) << c.what;
      EXPECT_EQ(ledger.traces[0]["content"], "") << c.what;
    } else {
      EXPECT_FALSE(ledger.traces[0].contains("error")) << c.what;
    }
  }
}

TEST_F(CondenseIntegration, StoppingTheTurnEndsTheCallAtOnce) {
  server_.on(FakeModelServer::any(), Reply::chunks({}).then_hang());
  // Far above the 2 s allowed below, so a pass shows that the cancel and not the time limit ended
  // the call.
  timings_.condense_timeout = 10s;
  // Cancels from a second thread, because attach() blocks this one until the call is over.
  std::thread stopper([this] {
    std::this_thread::sleep_for(50ms);
    token_.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  ChatMessage message = tool_message();
  const SideCallLedger ledger = attach(message, chars(10'000));
  // Joined before the checks: an ASSERT that returned early would destroy a joinable thread, which
  // ends the program.
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(message.reasoning, chars(9'999));
  ASSERT_EQ(ledger.traces.size(), 1u);
  // A stop has its own error text, distinct from that of the time limit.
  EXPECT_EQ(ledger.traces[0]["error"], "stopped");
}

}  // namespace
