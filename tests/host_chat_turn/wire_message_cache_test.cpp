// A wake's request written from the chat's kept message forms is the request
// written from scratch, byte for byte, cold and warm after every kind of
// change a chat's messages go through between requests.

#include "host_chat_turn/loop/wire_message_cache.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host_chat_turn/loop/wake_stream.hpp"
#include "llm/endpoint_routing.hpp"
#include "llm/request_bodies.hpp"

namespace host_chat_turn::loop {
namespace {

using llm::ChatMessage;
using platform::Json;

// One key for the requests of expect_as_from_scratch, so with the same cache a later request meets
// the forms an earlier one left.
constexpr std::string_view CHAT = "thread-wire-cache";

// A long answer whose middle can change while its length and both ends stay.
std::string long_answer(char middle) {
  std::string text = "The module keeps its state in one place. ";
  while (text.size() < 600) text += "It is read once and written once. ";
  // The loop ends at 41 + 17 * 34 = 619 characters, so index 309 is overwritten. Answers made with
  // different letters differ in that one byte, which a comparison of lengths or ends would miss.
  text[text.size() / 2] = middle;
  return text;
}

// The tests reach in by position: 1 is the question, 2 the answer with the tool call and
// reasoning, 3 its tool result, 4 the long answer, and an appended message lands at 6. Adding or
// moving a message here shifts what they edit.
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

// Messages are const once shared, so an edit is made on a copy and shared again under a new
// pointer.
std::shared_ptr<const std::vector<ChatMessage>> shared(std::vector<ChatMessage> messages) {
  return std::make_shared<const std::vector<ChatMessage>>(std::move(messages));
}

// Without an endpoint the request takes the shape the labels call openrouter, with one the generic
// shape. Nothing is sent here; the endpoint only picks the shape.
WakeRequest wake(std::vector<ChatMessage> messages, std::string model, std::optional<std::string> endpoint) {
  WakeRequest request;
  request.model = std::move(model);
  request.session_id = "session-1";
  request.endpoint = std::move(endpoint);
  request.messages = shared(std::move(messages));
  request.tools = {Json{{"type", "function"}, {"function", Json{{"name", "read_file"}}}}};
  return request;
}

// The yardstick: the same request fields written in one go, with no cache involved.
Json written_from_scratch(const WakeRequest& request) {
  // The view borrows from the request's string, which outlives the call below.
  const auto endpoint = request.endpoint ? std::optional<std::string_view>(*request.endpoint) : std::nullopt;
  return llm::coding_agent_tools_request_body(request.model, *request.messages, request.tools, WAKE_TEMPERATURE,
                                              request.tool_choice, request.provider_preferences, request.session_id,
                                              llm::openrouter_request_shape(endpoint));
}

// Checks both outputs of the cached path: the finished text against the compact dump, and the
// JSON, which is whole only after attach_messages has put the messages in. That call changes what
// it is given, so it gets a copy.
void expect_as_from_scratch(const WakeRequest& request, WireMessageCache& cache, const std::string& label) {
  const WakeBody body = wake_request_body(request, cache, CHAT);
  const Json expected = written_from_scratch(request);
  EXPECT_EQ(*body.text, platform::dump_compact(expected)) << label;
  Json attached = body.json;
  body.attach_messages(attached);
  EXPECT_EQ(attached, expected) << label;
}

using Messages = std::vector<ChatMessage>;

// apply may alter the request, the copy of its messages, or both; the test shares the copy again
// afterwards.
struct Change {
  const char* label;
  std::function<void(WakeRequest&, Messages&)> apply;
};

TEST(WireMessageCache, WarmRequestsAreWrittenAsColdOnesAfterEachChange) {
  const Change changes[] = {
      {"unchanged", [](WakeRequest&, Messages&) {}},
      {"a turn appended",
       [](WakeRequest&, Messages& m) {
         m.push_back(ChatMessage::bare("assistant", "It has none yet."));
         m.push_back(ChatMessage::user("Write them."));
       }},
      {"an earlier answer edited in its middle", [](WakeRequest&, Messages& m) { m[4].content = long_answer('y'); }},
      {"an earlier message's reasoning changed", [](WakeRequest&, Messages& m) { m[2].reasoning = "look twice"; }},
      {"a tool call's arguments changed",
       [](WakeRequest&, Messages& m) { (*m[2].tool_calls)[0].function.arguments = R"({"path":"src"})"; }},
      {"a message removed", [](WakeRequest&, Messages& m) { m.erase(m.begin() + 1); }},
      {"messages reordered", [](WakeRequest&, Messages& m) { std::swap(m[1], m[3]); }},
      {"a message repeated", [](WakeRequest&, Messages& m) { m.push_back(m[1]); }},
      // Kept unwritten and written again for each request.
      {"a message longer than a kept text appended",
       [](WakeRequest&, Messages& m) {
         // The content alone is as long as the bound, so with its role and quotes the written form
         // is past it.
         m.push_back(ChatMessage::bare("user", std::string(WIRE_TEXT_KEPT_UNDER_BYTES, 'Q')));
       }},
      {"the model switched to one with other reasoning fields",
       [](WakeRequest& r, Messages&) { r.model = "deepseek/deepseek-v4"; }},
      {"the model switched to one that caches", [](WakeRequest& r, Messages&) { r.model = "anthropic/claude-opus-5"; }},
      {"the request shape switched", [](WakeRequest& r, Messages&) { r.endpoint.reset(); }},
  };
  // Three models by two endpoints by twelve changes. Where the model or endpoint already is the
  // one a change switches to, that round runs like the unchanged one.
  for (const char* model : {"openai/gpt-6", "anthropic/claude-opus-5", "qwen/qwen3-coder"}) {
    for (const std::optional<std::string> endpoint :
         {std::optional<std::string>("http://127.0.0.1:9/v1"), std::optional<std::string>()}) {
      for (const Change& change : changes) {
        const std::string label = std::string(model) + (endpoint ? " generic, " : " openrouter, ") + change.label;
        // A new cache for each round is what makes its first request cold.
        WireMessageCache cache;
        WakeRequest request = wake(chat_messages(), model, endpoint);
        expect_as_from_scratch(request, cache, label + " (cold)");
        std::vector<ChatMessage> edited = *request.messages;
        change.apply(request, edited);
        // Even the unchanged round gets a new pointer here, so the warm request meets equal
        // messages at another address. The third request then repeats the pointer of the second.
        request.messages = shared(std::move(edited));
        expect_as_from_scratch(request, cache, label + " (warm)");
        expect_as_from_scratch(request, cache, label + " (warm again)");
      }
    }
  }
}

// Chats do not share forms, and only the chats used last are kept.
TEST(WireMessageCache, ChatsAreKeptApartAndBounded) {
  // Room for two chats. Asking for chat-a a second time leaves chat-b the older, so chat-c puts
  // out chat-b, and chat-d then puts out chat-a.
  WireMessageCache cache(2);
  const WakeRequest first = wake(chat_messages(), "openai/gpt-6", std::nullopt);
  WakeRequest other = first;
  std::vector<ChatMessage> edited = *first.messages;
  edited[4].content = long_answer('z');
  other.messages = shared(std::move(edited));
  const auto first_forms = cache.forms("chat-a", first.model, true, first.messages);
  const auto other_forms = cache.forms("chat-b", other.model, true, other.messages);
  EXPECT_NE((*first_forms)[4]->text, (*other_forms)[4]->text);
  // Compares the forms' pointers, not their text: a form mapped again would read the same but be
  // another object.
  EXPECT_EQ((*cache.forms("chat-a", first.model, true, first.messages))[4], (*first_forms)[4]);  // kept
  (void)cache.forms("chat-c", first.model, true, first.messages);
  (void)cache.forms("chat-d", first.model, true, first.messages);
  EXPECT_NE((*cache.forms("chat-a", first.model, true, first.messages))[4], (*first_forms)[4]);  // let go, mapped again
}

// The chats kept hold at most the cache's bytes between them: a chat whose
// messages pass it on their own keeps nothing (a screenshot's answer), and
// a new chat lets the least recently used go once the bytes are passed.
TEST(WireMessageCache, ChatsAreKeptWithinTheCachesBytes) {
  const WakeRequest small = wake(chat_messages(), "openai/gpt-6", std::nullopt);
  const std::size_t small_bytes = 2 * llm::messages_text_bytes(*small.messages);
  // Room for 2.5 times small_bytes: two small chats stay and a third passes it. The limit of 8
  // chats is never reached by the four used here, so the bytes decide.
  WireMessageCache cache(8, 2 * small_bytes + small_bytes / 2);
  std::vector<ChatMessage> with_shot = *small.messages;
  // The image alone is 4 times small_bytes, more than the whole cache may hold.
  with_shot.push_back(ChatMessage::tool_result("call_2", "Screenshot")
                          .with_image_parts({llm::ImagePart{"data:image/png;base64," + std::string(4 * small_bytes, 'A')}}));
  const auto shot = shared(std::move(with_shot));
  const auto shot_forms = cache.forms("chat-shot", small.model, true, shot);
  EXPECT_NE((*cache.forms("chat-shot", small.model, true, shot))[6], (*shot_forms)[6]) << "too large to be kept";

  const auto a = cache.forms("chat-a", small.model, true, small.messages);
  const auto b = cache.forms("chat-b", small.model, true, small.messages);
  // This use also makes chat-a newer than chat-b, which settles which of the two chat-c puts out.
  EXPECT_EQ((*cache.forms("chat-a", small.model, true, small.messages))[4], (*a)[4]);
  (void)cache.forms("chat-c", small.model, true, small.messages);  // past the bytes: chat-b, used least lately, goes
  EXPECT_NE((*cache.forms("chat-b", small.model, true, small.messages))[4], (*b)[4]);
}

}  // namespace
}  // namespace host_chat_turn::loop
