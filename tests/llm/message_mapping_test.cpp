/*
 * Checks how internal chat messages turn into provider JSON, where the model id decides the form
 * of the content and which reasoning fields go along. Whole messages are converted one at a time
 * and compared as compact text. Reasoning is then taken in stages: the policy code a model id maps
 * to, the fields attached for a message under that model, and the filter that removes unusable
 * reasoning entries.
 */
#include "llm/message_mapping.hpp"

#include <gtest/gtest.h>

#include "llm/catalogue/model_family.hpp"

namespace llm {
namespace {

// The id and function name are fixed because the expected JSON below spells them out; just the
// arguments vary.
ToolCall call(std::string arguments) {
  ToolCall out;
  out.id = "c1";
  out.function = {"terminal_run", std::move(arguments)};
  return out;
}

// Using at(0) makes a message that the mapping dropped fail the test with an exception instead of
// reading past the end.
std::string mapped(const ChatMessage& message, std::string_view model) {
  return platform::dump_compact(messages_for_provider({message}, model).at(0));
}

TEST(MessageMapping, ContentFormsByRoleModelAndToolCalls) {
  ChatMessage cached = ChatMessage::bare("system", "sys");
  cached.cache_ephemeral = true;
  // This message has the cache flag set as well, yet its expected JSON has no cache_control: the
  // image form leaves the flag out. The empty text still becomes the first part, ahead of the
  // image.
  ChatMessage with_images = ChatMessage::user("").with_image_parts({ImagePart{"data:a"}});
  with_images.cache_ephemeral = true;
  // Blank text beside a tool call is sent as null. The next message reaches the same result by
  // another way: its tool markup is stripped and nothing is left.
  const auto blank_with_call = ChatMessage::assistant_tool_calls(" \n", std::vector<ToolCall>{call("{}")});
  const auto markup_with_call = ChatMessage::assistant_tool_calls(
      "<tool_call>run</tool_call>", std::vector<ToolCall>{call("{}")});
  struct Case {
    ChatMessage message;
    std::string model;
    std::string json;
  };
  // The cache flag turns content into an array of parts for the first model, while the second gets
  // a plain string. An empty list of tool calls counts as no calls at all, so the single blank
  // survives as content and no tool_calls key is written.
  const std::vector<Case> cases = {
      {cached, "anthropic/claude-opus-5.5",
       R"({"content":[{"cache_control":{"type":"ephemeral"},"text":"sys","type":"text"}],"role":"system"})"},
      {cached, "openai/gpt-6", R"({"content":"sys","role":"system"})"},
      {with_images, "anthropic/claude-opus-5.5",
       R"({"content":[{"text":"","type":"text"},{"image_url":{"url":"data:a"},"type":"image_url"}],"role":"user"})"},
      {blank_with_call, "x/y",
       R"({"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"terminal_run"},"id":"c1","type":"function"}]})"},
      {markup_with_call, "x/y",
       R"({"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"terminal_run"},"id":"c1","type":"function"}]})"},
      {ChatMessage::assistant_tool_calls(" ", std::vector<ToolCall>{}), "x/y",
       R"({"content":" ","role":"assistant"})"},
      {ChatMessage::tool_result("c1", "out"), "x/y", R"({"content":"out","role":"tool","tool_call_id":"c1"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(mapped(c.message, c.model), c.json) << c.json;
}

TEST(MessageMapping, ToolArgumentsAreRepairedAndSignaturesReturned) {
  // Blank arguments become an empty object. Valid JSON of any type is kept as written apart from
  // outer blanks, so an array passes too. Broken JSON is wrapped as a string under "raw", which
  // keeps the model's text and still gives the provider something it can parse.
  EXPECT_EQ(ensure_tool_arguments_json("  "), "{}");
  EXPECT_EQ(ensure_tool_arguments_json(" [1, 2] "), "[1, 2]");
  EXPECT_EQ(ensure_tool_arguments_json(R"({"a":)"), R"({"raw":"{\"a\":"})");
  // Empty arguments show that the repair also runs inside the mapping, which sends "{}". The
  // signature is returned under extra_content whatever the vendor of the model.
  ToolCall signed_call = call("");
  signed_call.thought_signature = "sig";
  EXPECT_EQ(mapped(ChatMessage::assistant_tool_calls("x", std::vector<ToolCall>{signed_call}), "openai/gpt-6"),
                R"({"content":"x","reasoning":"","role":"assistant","tool_calls":[{"extra_content":{"google":{"thought_signature":"sig"}},"function":{"arguments":"{}","name":"terminal_run"},"id":"c1","type":"function"}]})");
}

TEST(MessageMapping, ReasoningPolicyCodes) {
  // Ids are trimmed and matched without regard to case, and a family name inside an unknown
  // vendor's id is enough. Some ids hold two family names, so precedence matters:
  // "deepseek/llama-distill" follows deepseek, and "x/muse-llama-3" follows muse. Version matters
  // as well, as the two gemini rows differ. Unknown and blank ids get 0.
  const std::vector<std::pair<std::string, ReasoningWirePolicy>> cases = {
      {"anthropic/claude-opus-5.5", 1}, {" Anthropic/Claude-opus-5.5 ", 1}, {"x/claude-ish", 1},
      {"google/gemini-3.8-flash", 2},   {"google/gemini-2.5-pro", 0},       {"z-ai/glm-5.3-flash", 3},
      {"deepseek/deepseek-v4-pro-0813", 3}, {"deepseek/llama-distill", 3},  {"x/glm_4", 3},
      {"google/gemma-4", 4},           {"qwen/qwen3.8-max-0902", 4},       {"alibaba/x", 4},
      {"nvidia/nemotron-x", 4},        {"meta-llama/llama-5", 4},          {"meta/muse-spark-1.3", 5},
      {"x/muse-llama-3", 5},           {"openai/gpt-6", 5},                {"mistral/large", 0},
      {"  ", 0},
  };
  for (const auto& [model, code] : cases) EXPECT_EQ(reasoning_wire_emit_policy(model), code) << model;
  EXPECT_FALSE(catalogue::is_llama_openrouter_model("x/muse-llama-3"));
}

TEST(MessageMapping, ReasoningFieldsPerPolicy) {
  // This entry has a format that requires a signature but carries none, so one policy filters it
  // out while another passes it on untouched.
  const Json anthropic_only_foreign = Json::parse(
      R"([{"type":"reasoning.text","format":"anthropic-claude-v1","text":"t"}])");
  auto with_calls = ChatMessage::assistant_tool_calls("a", std::vector<ToolCall>{call("{}")});
  with_calls.reasoning_details = anthropic_only_foreign;
  auto no_calls = ChatMessage::assistant_tool_calls("a", std::nullopt);
  no_calls.reasoning_details = anthropic_only_foreign;
  auto both = ChatMessage::assistant_tool_calls("a", std::nullopt);
  both.reasoning = "r";
  both.reasoning_details = Json::array({Json{{"type", "x"}}});

  // Starting from an empty object makes the result show exactly what was attached and nothing
  // else.
  const auto fields = [](const ChatMessage& message, std::string_view model) {
    Json out = Json::object();
    attach_reasoning_wire_fields(out, message, model);
    return platform::dump_compact(out);
  };
  // With tool calls the key stays even though filtering emptied the list; without calls, on the
  // next line, it is left out.
  EXPECT_EQ(fields(with_calls, "anthropic/claude-opus-5.5"), R"({"reasoning_details":[]})");
  EXPECT_EQ(fields(no_calls, "anthropic/claude-opus-5.5"), "{}");
  // An assistant message without any reasoning still gets an empty reasoning_content under this
  // policy, but a user message gets nothing.
  EXPECT_EQ(fields(ChatMessage::assistant_tool_calls("a", std::nullopt), "deepseek/x"),
            R"({"reasoning_content":""})");
  EXPECT_EQ(fields(ChatMessage::user("u"), "deepseek/x"), "{}");
  EXPECT_EQ(fields(both, "qwen/qwen3"), R"({"reasoning":"r","reasoning_details":[{"type":"x"}]})");
  EXPECT_EQ(fields(both, "openai/gpt-6"), R"({"reasoning_details":[{"type":"x"}]})");
  EXPECT_EQ(fields(with_calls, "google/gemini-3.8-flash"), R"({"reasoning_details":)" +
                                                               anthropic_only_foreign.dump() + "}");
}

TEST(MessageMapping, SanitizeAnthropicReasoningDetails) {
  // Three of the six entries survive, in their original order: the summary, the text in a foreign
  // format and the signed text. An empty signature counts as none, and a text entry with no format
  // at all needs a signature too.
  const Json details = Json::parse(R"([
    "dropped",
    {"type":"reasoning.summary","summary":"kept"},
    {"type":"reasoning.text","format":"openai-v1","text":"kept"},
    {"type":"reasoning.text","format":"anthropic-claude-v1","signature":"s"},
    {"type":"reasoning.text","format":"anthropic-claude-v1","signature":""},
    {"type":"reasoning.text"}
  ])");
  const auto kept = sanitize_anthropic_reasoning_details(details);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 3u);
  EXPECT_EQ((*kept)[2]["signature"], "s");
  // Input that is not an array, and an array from which nothing survives, both give no value
  // instead of an empty list.
  EXPECT_FALSE(sanitize_anthropic_reasoning_details(Json::object()));
  EXPECT_FALSE(sanitize_anthropic_reasoning_details(Json::parse(R"([{"type":"reasoning.text"}])")));
}

}  // namespace
}  // namespace llm
