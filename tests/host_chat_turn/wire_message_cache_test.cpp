// A wake's request written from the chat's kept message forms is the request
// written from scratch, byte for byte, cold and warm after every kind of
// change a chat's messages go through between requests.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host_chat_turn/loop/wake_stream.hpp"
#include "host_chat_turn/loop/wire_message_cache.hpp"
#include "llm/endpoint_routing.hpp"
#include "llm/request_bodies.hpp"

namespace host_chat_turn::loop {
namespace {

using llm::ChatMessage;
using platform::Json;

constexpr std::string_view CHAT = "thread-wire-cache";

// A long answer whose middle can change while its length and both ends stay.
std::string long_answer(char middle) {
  std::string text = "The module keeps its state in one place. ";
  while (text.size() < 600) text += "It is read once and written once. ";
  text[text.size() / 2] = middle;
  return text;
}

std::vector<ChatMessage> chat_messages() {
  ChatMessage system = ChatMessage::bare("system", "You are the coding agent.");
  system.cache_ephemeral = true;
  ChatMessage with_calls = ChatMessage::assistant_tool_calls(
      "<tool_call>{\"name\": \"ls\"}</tool_call>", std::vector<llm::ToolCall>{{"call_1", "function", {"ls", ""}, "sig"}});
  with_calls.reasoning = "look first";
  with_calls.reasoning_details = Json::array({Json{{"type", "reasoning.text"}, {"text", "look"}}});
  ChatMessage answer = ChatMessage::bare("assistant", long_answer('x'));
  answer.reasoning = "done";
  return {system,
          ChatMessage::user("Where is the state?"),
          with_calls,
          ChatMessage::tool_result("call_1", "src/state.cpp\n"),
          answer,
          ChatMessage::user("And its tests?").with_image_parts({llm::ImagePart{"data:image/png;base64,AAAA"}})};
}

WakeRequest wake(std::vector<ChatMessage> messages, std::string model, std::optional<std::string> endpoint) {
  WakeRequest request;
  request.model = std::move(model);
  request.session_id = "session-1";
  request.endpoint = std::move(endpoint);
  request.messages = std::move(messages);
  request.tools = {Json{{"type", "function"}, {"function", Json{{"name", "read_file"}}}}};
  return request;
}

Json written_from_scratch(const WakeRequest& request) {
  const auto endpoint = request.endpoint ? std::optional<std::string_view>(*request.endpoint) : std::nullopt;
  return llm::coding_agent_tools_request_body(request.model, request.messages, request.tools, WAKE_TEMPERATURE,
                                              request.tool_choice, request.provider_preferences, request.session_id,
                                              llm::openrouter_request_shape(endpoint));
}

void expect_as_from_scratch(const WakeRequest& request, WireMessageCache& cache, const std::string& label) {
  const WakeBody body = wake_request_body(request, cache, CHAT);
  const Json expected = written_from_scratch(request);
  EXPECT_EQ(body.text, platform::dump_compact(expected)) << label;
  Json attached = body.json;
  body.attach_messages(attached);
  EXPECT_EQ(attached, expected) << label;
}

struct Change {
  const char* label;
  std::function<void(WakeRequest&)> apply;
};

TEST(WireMessageCache, WarmRequestsAreWrittenAsColdOnesAfterEachChange) {
  const Change changes[] = {
      {"unchanged", [](WakeRequest&) {}},
      {"a turn appended",
       [](WakeRequest& r) {
         r.messages.push_back(ChatMessage::bare("assistant", "It has none yet."));
         r.messages.push_back(ChatMessage::user("Write them."));
       }},
      {"an earlier answer edited in its middle", [](WakeRequest& r) { r.messages[4].content = long_answer('y'); }},
      {"an earlier message's reasoning changed", [](WakeRequest& r) { r.messages[2].reasoning = "look twice"; }},
      {"a tool call's arguments changed",
       [](WakeRequest& r) { (*r.messages[2].tool_calls)[0].function.arguments = R"({"path":"src"})"; }},
      {"a message removed", [](WakeRequest& r) { r.messages.erase(r.messages.begin() + 1); }},
      {"messages reordered", [](WakeRequest& r) { std::swap(r.messages[1], r.messages[3]); }},
      {"a message repeated", [](WakeRequest& r) { r.messages.push_back(r.messages[1]); }},
      {"the model switched to one with other reasoning fields", [](WakeRequest& r) { r.model = "deepseek/deepseek-v4"; }},
      {"the model switched to one that caches", [](WakeRequest& r) { r.model = "anthropic/claude-opus-5"; }},
      {"the request shape switched", [](WakeRequest& r) { r.endpoint.reset(); }},
  };
  for (const char* model : {"openai/gpt-6", "anthropic/claude-opus-5", "qwen/qwen3-coder"}) {
    for (const std::optional<std::string> endpoint :
         {std::optional<std::string>("http://127.0.0.1:9/v1"), std::optional<std::string>()}) {
      for (const Change& change : changes) {
        const std::string label = std::string(model) + (endpoint ? " generic, " : " openrouter, ") + change.label;
        WireMessageCache cache;
        WakeRequest request = wake(chat_messages(), model, endpoint);
        expect_as_from_scratch(request, cache, label + " (cold)");
        change.apply(request);
        expect_as_from_scratch(request, cache, label + " (warm)");
        expect_as_from_scratch(request, cache, label + " (warm again)");
      }
    }
  }
}

// Chats do not share forms, and only the chats used last are kept.
TEST(WireMessageCache, ChatsAreKeptApartAndBounded) {
  WireMessageCache cache(2);
  const WakeRequest first = wake(chat_messages(), "openai/gpt-6", std::nullopt);
  WakeRequest other = first;
  other.messages[4].content = long_answer('z');
  const auto first_forms = cache.forms("chat-a", first.model, true, first.messages);
  const auto other_forms = cache.forms("chat-b", other.model, true, other.messages);
  EXPECT_NE(first_forms[4]->text, other_forms[4]->text);
  EXPECT_EQ(cache.forms("chat-a", first.model, true, first.messages)[4], first_forms[4]);  // kept
  (void)cache.forms("chat-c", first.model, true, first.messages);
  (void)cache.forms("chat-d", first.model, true, first.messages);
  EXPECT_NE(cache.forms("chat-a", first.model, true, first.messages)[4], first_forms[4]);  // let go, mapped again
}

}  // namespace
}  // namespace host_chat_turn::loop
