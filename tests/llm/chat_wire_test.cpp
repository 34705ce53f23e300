/*
 * Pins the exact JSON text written for chat messages and tool calls, and the usage figures read
 * from provider events. Messages are built, altered and then written through stored_text;
 * comparing compact text instead of parsed values makes key order and absent keys count. The usage
 * test runs both ways, from an event into LlmUsage and from LlmUsage back to text.
 */
#include "llm/chat_wire.hpp"

#include <gtest/gtest.h>

namespace llm {
namespace {

// The stored form as the bytes a file or request carries.
std::string stored_text(const ChatMessage& message) { return platform::dump_compact(message.to_json()); }

// The type is not set here, so the "function" in the expected texts comes from ToolCall itself.
ToolCall call(std::string id, std::string name, std::string arguments) {
  ToolCall out;
  out.id = std::move(id);
  out.function = {std::move(name), std::move(arguments)};
  return out;
}

// Empty and absent differ: an empty call list writes "tool_calls":[] while nullopt leaves the key
// out, and empty content is still written. Arguments are a string holding JSON, so their quotes
// are escaped once more.
TEST(ChatWireJson, ConstructorsWriteOnlyTheirKeys) {
  struct Case {
    ChatMessage message;
    std::string json;
  };
  const std::vector<Case> cases = {
      {ChatMessage::user("hi"), R"({"role":"user","content":"hi"})"},
      {ChatMessage::bare("system", ""), R"({"role":"system","content":""})"},
      {ChatMessage::tool_result("call_1", "ok"), R"({"role":"tool","content":"ok","tool_call_id":"call_1"})"},
      {ChatMessage::assistant_tool_calls("", std::vector<ToolCall>{}),
       R"({"role":"assistant","content":"","tool_calls":[]})"},
      {ChatMessage::assistant_tool_calls("x", std::nullopt), R"({"role":"assistant","content":"x"})"},
      {ChatMessage::assistant_tool_calls("", std::vector<ToolCall>{call("c", "f", R"({"a":"é"})")}),
       R"({"role":"assistant","content":"","tool_calls":[{"id":"c","type":"function","function":{"name":"f","arguments":"{\"a\":\"é\"}"}}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(stored_text(c.message), c.json);
}

// The seat, the fingerprints and the image parts are set as well, yet none of them may show up in
// the stored text.
TEST(ChatWireJson, OptionalMembersInDeclaredOrderAndSeatNeverWritten) {
  ChatMessage message = ChatMessage::assistant_tool_calls("t", std::nullopt);
  message.cache_ephemeral = true;
  message.reasoning = "why";
  message.reasoning_details = Json::array({Json{{"type", "reasoning.text"}}});
  message.seat = WorldSeat::WorkspaceMap;
  message.seated_fingerprints = Json{{"a.txt", "c_0:1"}};
  message = std::move(message).with_image_parts({ImagePart{"data:image/png;base64,AA"}});
  EXPECT_EQ(stored_text(message),
            R"({"role":"assistant","content":"t","cache_ephemeral":true,"reasoning":"why","reasoning_details":[{"type":"reasoning.text"}]})");
}

TEST(ChatWireJson, ReasoningDetailsAreWrittenAsStored) {
  ChatMessage message = ChatMessage::assistant_tool_calls("", std::nullopt);
  message.reasoning_details = Json::parse(
      R"([{"type":"reasoning.encrypted","index":0,"data":"é\u0000","format":null,"nested":{"z":[1.0,-2,18446744073709551615,true],"a":{}}},"s",[]])");
  // Object keys come out sorted at each depth, while array order and values stay: 1.0 keeps its
  // fraction and 18446744073709551615, the largest unsigned 64-bit number, keeps its last digit.
  EXPECT_EQ(stored_text(message),
            R"({"role":"assistant","content":"","reasoning_details":[{"data":"é\u0000","format":null,"index":0,"nested":{"a":{},"z":[1.0,-2,18446744073709551615,true]},"type":"reasoning.encrypted"},"s",[]]})");
  // Bytes that are not UTF-8 are replaced where the message is written.
  message.reasoning_details = Json::array({std::string("a\xFF" "b")});
  // 0xFF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD. The literals are split
  // before the b because a hex escape would take it in as another digit.
  EXPECT_EQ(stored_text(message), "{\"role\":\"assistant\",\"content\":\"\",\"reasoning_details\":[\"a\xEF\xBF\xBD" "b\"]}");
}

TEST(ChatWireJson, ThoughtSignatureIsFourthKeyAndValueFormIsSorted) {
  ToolCall with = call("c", "f", "{}");
  with.thought_signature = "sig";
  EXPECT_EQ(platform::dump_compact(with.to_json()),
            R"({"id":"c","type":"function","function":{"name":"f","arguments":"{}"},"thought_signature":"sig"})");
  EXPECT_EQ(platform::dump_compact(with.to_json_value()),
            R"({"function":{"arguments":"{}","name":"f"},"id":"c","thought_signature":"sig","type":"function"})");
}

// An empty list means no change, a filled one replaces: u1 survives the empty call, then u2 and u3
// take its place, leaving two images and not three.
TEST(ChatWireBuilders, EmptyImageListKeepsEarlierImages) {
  ChatMessage message = ChatMessage::user("x").with_image_parts({ImagePart{"u1"}});
  message = std::move(message).with_image_parts({});
  ASSERT_TRUE(message.image_parts);
  EXPECT_EQ(*message.image_parts, std::vector<ImagePart>{ImagePart{"u1"}});
  message = std::move(message).with_image_parts({ImagePart{"u2"}, ImagePart{"u3"}});
  EXPECT_EQ(message.image_parts->size(), 2u);
}

TEST(LlmUsageFromProvider, ReadsBothSpellingsRaisesTotalsAndCached) {
  struct Case {
    const char* event;
    usage::LlmUsage expected;
  };
  // Totals are raised to at least prompt plus completion: 10 + 5 lifts a stated 3 to 15, while 100
  // stands above 7 + 1. Of two cached counts the larger wins, 4 over 2. A cost of -1 is passed
  // over for total_cost, and a negative or quoted count reads as 0. Two counts of 4294967295 cap
  // the total at that value instead of wrapping.
  const std::vector<Case> cases = {
      {R"({"usage":{"prompt_tokens":10,"completion_tokens":5,"total_tokens":3,"cost":0.5}})",
       {10, 5, 15, 0, 0.5}},
      {R"({"usage":{"promptTokens":7,"completionTokens":1,"totalTokens":100,"cachedTokens":2,
          "prompt_tokens_details":{"cached_tokens":4},"cost":-1,"total_cost":0.25}})",
       {7, 1, 100, 4, 0.25}},
      {R"({"usage":{"prompt_tokens":-1,"completion_tokens":"9","totalCost":1}})", {0, 0, 0, 0, 1}},
      {R"({"usage":{"prompt_tokens":4294967295,"completion_tokens":4294967295}})",
       {4294967295u, 4294967295u, 4294967295u, 0, 0}},
      {R"({"usage":null})", {}},
      {R"({"choices":[]})", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(usage::LlmUsage::from_provider(Json::parse(c.event)), c.expected) << c.event;
  }
  EXPECT_EQ(platform::dump_compact(usage::LlmUsage{1, 2, 3, 4, 0.5}.to_json()),
            R"({"promptTokens":1,"completionTokens":2,"totalTokens":3,"cachedTokens":4,"cost":0.5})");
}

}  // namespace
}  // namespace llm
