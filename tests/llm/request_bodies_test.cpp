/*
 * Builds request bodies for the different kinds of call and checks which keys they hold for the
 * OpenRouter and the generic shape. Messages are mapped, tools and tool choice are added, and a
 * finishing step adds or leaves out the routing, session and default fields. The last test covers
 * a second way of writing a body, from message texts that were serialised beforehand, and requires
 * it to match the normal one byte for byte.
 */
#include "llm/request_bodies.hpp"

#include <gtest/gtest.h>

namespace llm {
namespace {

// Comparing the full key list catches an unexpected key as well as a missing one. The order is
// that of the JSON object, which the expected lists give alphabetically.
std::vector<std::string> keys(const Json& body) {
  std::vector<std::string> out;
  for (const auto& [key, value] : body.items()) out.push_back(key);
  return out;
}

const std::vector<ChatMessage> MESSAGES = {ChatMessage::user("hi")};
const std::vector<Json> TOOLS = {Json{{"type", "function"}, {"function", Json{{"name", "t"}}}}};

TEST(RequestBodies, WakeBodyKeyListsPerShape) {
  // Only this shape pins the model id, trims and sends the session id, and adds the provider
  // object and the reasoning and token defaults.
  const Json openrouter = tools_request_body("anthropic/claude-opus-5", MESSAGES, TOOLS, 0.2, " s1 ", true);
  EXPECT_EQ(keys(openrouter), (std::vector<std::string>{"max_tokens", "messages", "model", "provider", "reasoning",
                                                        "session_id", "stream", "stream_options", "temperature",
                                                        "tool_choice", "tools"}));
  EXPECT_EQ(openrouter["model"], "anthropic/claude-opus-5.5");
  EXPECT_EQ(openrouter["session_id"], "s1");
  EXPECT_EQ(openrouter["max_tokens"], 32000);
  EXPECT_EQ(openrouter["reasoning"], Json({{"effort", "high"}}));
  EXPECT_EQ(platform::dump_compact(openrouter["stream_options"]), R"({"include_usage":true})");

  // The generic shape still trims the model id but does not pin it, and the session id is left out
  // although one was given.
  const Json generic = tools_request_body(" anthropic/claude-opus-5 ", MESSAGES, TOOLS, 0.2, "s1", false);
  EXPECT_EQ(keys(generic), (std::vector<std::string>{"messages", "model", "stream", "stream_options",
                                                     "temperature", "tool_choice", "tools"}));
  EXPECT_EQ(generic["model"], "anthropic/claude-opus-5");
}

TEST(RequestBodies, WakeWithoutToolsAndModelFamiliesWithoutToolChoice) {
  // A wake call demands a tool even when the list is empty, and sends that empty list. A blank
  // session id is treated as none.
  const Json wake = tools_request_body("openai/gpt-6", MESSAGES, {}, 0, "  ", true);
  EXPECT_EQ(wake["tools"], Json::array());
  EXPECT_EQ(wake["tool_choice"], "required");
  EXPECT_FALSE(wake.contains("session_id"));
  EXPECT_FALSE(tools_request_body("deepseek/x", MESSAGES, {}, 0, "", true).contains("tool_choice"));
  // A structured body normally forces its one tool, yet for this family the choice is dropped
  // there as well.
  EXPECT_FALSE(structured_request_body("qwen/q", MESSAGES, "n", 0, Json::object(), "", false, false)
                   .contains("tool_choice"));
}

TEST(RequestBodies, CodingAgentToolChoice) {
  const Json choice = Json{{"type", "function"}, {"function", Json{{"name", "t"}}}};
  // Unlike the wake body, this one leaves out both keys when there are no tools, even though a
  // choice was passed in. With tools and no choice it falls back to "auto".
  const Json no_tools = coding_agent_tools_request_body("openai/gpt-6", MESSAGES, {}, 0, choice, std::nullopt, "", true);
  EXPECT_FALSE(no_tools.contains("tools"));
  EXPECT_FALSE(no_tools.contains("tool_choice"));
  EXPECT_EQ(coding_agent_tools_request_body("openai/gpt-6", MESSAGES, TOOLS, 0, std::nullopt, std::nullopt, "", true)
                ["tool_choice"],
            "auto");
  // An explicit choice is passed on unchanged, and the caller's routing preference survives into
  // the provider object.
  const Json forced = coding_agent_tools_request_body("openai/gpt-6", MESSAGES, TOOLS, 0, choice,
                                                      Json{{"sort", "latency"}}, "", true);
  EXPECT_EQ(forced["tool_choice"], choice);
  EXPECT_EQ(forced["provider"]["sort"], "latency");
}

TEST(RequestBodies, StructuredBodyGolden) {
  const Json schema = Json{{"type", "object"}};
  // The name keeps its blanks in both places where it appears. The forced choice must name the
  // declared tool exactly, so trimming one and not the other would break the match.
  const Json streamed = structured_request_body("openai/gpt-6", MESSAGES, " plan ", 0.5, schema, "", false, true);
  EXPECT_EQ(platform::dump_compact(streamed),
            R"({"messages":[{"content":"hi","role":"user"}],"model":"openai/gpt-6","stream":true,)"
            R"("stream_options":{"include_usage":true},"temperature":0.5,"tool_choice":{"function":{"name":" plan "},)"
            R"("type":"function"},"tools":[{"function":{"description":"Emit the result. No commentary.","name":" plan ",)"
            R"("parameters":{"type":"object"}},"type":"function"}]})");
  // Without streaming the stream key is still written, as false, while stream_options disappears.
  const Json plain = structured_request_body("openai/gpt-6", MESSAGES, "plan", 0.5, schema, "", false, false);
  EXPECT_EQ(plain["stream"], false);
  EXPECT_FALSE(plain.contains("stream_options"));
}

TEST(RequestBodies, AnthropicDefaultsOnlyWhereMissing) {
  struct Case {
    Json reasoning;
    Json max_tokens;
    Json expected_reasoning;
    Json expected_max_tokens;
  };
  const Json high = Json{{"effort", "high"}};
  const Json low = Json{{"effort", "low"}};
  // Each default is decided separately: the last row keeps its low effort but has the text "9"
  // replaced by 32000. Reasoning must be a non-empty object to be kept, so null, a string and {}
  // all give way. The token limit must be a positive integer, which rules out 0, -5 and 1.5.
  const std::vector<Case> cases = {
      {nullptr, 0, high, 32000},        {"text", -5, high, 32000},       {Json::object(), 1.5, high, 32000},
      {low, 100, low, 100},             {low, "9", low, 32000},
  };
  for (const Case& c : cases) {
    Json body = Json{{"model", "anthropic/claude-sonnet-5.5"}, {"reasoning", c.reasoning}, {"max_tokens", c.max_tokens}};
    body = finish_chat_completions_body(std::move(body), "", std::nullopt, true);
    EXPECT_EQ(body["reasoning"], c.expected_reasoning);
    EXPECT_EQ(body["max_tokens"], c.expected_max_tokens);
  }
  // In the generic shape the finishing step adds no defaults and ignores the session id, so the
  // body comes out as it went in.
  const Json generic = finish_chat_completions_body(Json{{"model", "anthropic/claude-sonnet-5.5"}}, "s",
                                                    std::nullopt, false);
  EXPECT_EQ(platform::dump_compact(generic), R"({"model":"anthropic/claude-sonnet-5.5"})");
  EXPECT_EQ(finish_chat_completions_body(Json("x"), "s", std::nullopt, true), Json("x"));
}

TEST(RequestBodies, MessagesFollowConfiguredIdWhileRoutingSeesPinnedId) {
  ChatMessage cached = ChatMessage::user("u");
  cached.cache_ephemeral = true;
  // "stealth/ox-alpha" pins to a GLM model, but the mapping sees the alias.
  const Json body = tools_request_body("stealth/ox-alpha", {cached, ChatMessage::bare("assistant", "a")}, {}, 0, "", true);
  EXPECT_EQ(body["model"], "z-ai/glm-5.3-flash");
  // A GLM id would put reasoning_content on an assistant message, even an empty one. Its absence
  // shows that the mapping did not see the pinned id.
  EXPECT_FALSE(body["messages"][1].contains("reasoning_content"));
}

// The body written from each message's own text is the body written whole,
// byte for byte: keys before and after "messages", an invalid UTF-8 byte
// (replaced the same way), no messages at all, and whatever "messages" held.
TEST(RequestBodies, BodyWrittenFromMessageTextsIsTheWholeBodyWritten) {
  // The texts include quotes and a newline that need escaping, a valid two-byte character, a lone
  // invalid byte, and tool markup that goes through the message mapping.
  const std::vector<ChatMessage> messages = {ChatMessage::bare("system", "rules \"quoted\"\n"),
                                             ChatMessage::user("caf\xC3\xA9 \xFF broken"),
                                             ChatMessage::bare("assistant", "<tool_call>x</tool_call>said")};
  struct Case {
    const char* label;
    std::vector<ChatMessage> messages;
    bool openrouter_shape;
  };
  const Case cases[] = {{"openrouter shape", messages, true},
                        {"generic shape", messages, false},
                        {"no messages", {}, true}};
  for (const Case& c : cases) {
    const Json whole = coding_agent_tools_request_body("anthropic/claude-opus-5", c.messages, TOOLS, 0.2, std::nullopt,
                                                       std::nullopt, "s1", c.openrouter_shape);
    std::vector<std::string> texts;
    for (const Json& message : whole["messages"]) texts.push_back(platform::dump_compact(message));
    // The views point into texts, so texts must be complete before they are taken: a later
    // push_back could move the strings and leave the views dangling.
    const std::vector<std::string_view> views(texts.begin(), texts.end());
    Json stale = whole;
    // The body handed over holds a different message on purpose. Equal output then proves that the
    // old value is replaced in its place, between the same neighbouring keys, and does not leak
    // through.
    stale["messages"] = Json::array({Json{{"role", "user"}, {"content", "stale"}}});
    EXPECT_EQ(dump_body_with_message_texts(stale, views), platform::dump_compact(whole)) << c.label;
  }
}

}  // namespace
}  // namespace llm
