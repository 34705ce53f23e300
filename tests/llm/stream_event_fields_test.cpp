#include "llm/stream_event_fields.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "llm/stream_reader.hpp"
#include "platform/json.hpp"

namespace llm {
namespace {

std::string shown(const std::optional<std::string_view>& text) {
  return text ? "'" + std::string(*text) + "'" : std::string("-");
}

// One line per event: what the plain reader took from it, or "tree" when it
// left the event to the tree parser.
std::string outline(StreamEventReader& reader, std::string_view payload) {
  auto event = reader.read(payload);
  if (!event) return "tree";
  return "model=" + shown(event->model) + " choice=" + (event->has_choice ? "1" : "0") +
         " finish=" + shown(event->finish_reason) + " delta=" + (event->has_delta ? "1" : "0") +
         " content=" + shown(event->content) + " reasoning=" + shown(event->reasoning) + "/" +
         shown(event->reasoning_content);
}

TEST(StreamEventFields, ReadsPlainChunksAndLeavesTheRestToTheTree) {
  struct Case {
    std::string payload;
    std::string expected;
  };
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  const std::vector<Case> cases = {
      {R"({"id":"g","model":"m-1","choices":[{"index":0,"delta":{"content":"Hi"},"finish_reason":null}]})",
       "model='m-1' choice=1 finish=- delta=1 content='Hi' reasoning=-/-"},
      {R"({"choices":[{"delta":{"reasoning":"think","reasoning_content":null}}]})",
       "model=- choice=1 finish=- delta=1 content=- reasoning='think'/-"},
      {R"({"choices":[{"delta":{"reasoning_content":"r","role":"assistant","content":""}}]})",
       "model=- choice=1 finish=- delta=1 content='' reasoning=-/'r'"},
      {R"({"choices":[{"delta":{},"finish_reason":"stop"},{"delta":{"content":"second"}}]})",
       "model=- choice=1 finish='stop' delta=1 content=- reasoning=-/-"},
      {R"({"model":7,"choices":[{"delta":{"content":null,"x":[1,{"y":true}]}}]})",
       "model=- choice=1 finish=- delta=1 content=- reasoning=-/-"},
      {R"({"choices":[{"delta":{"content":12}}]})", "model=- choice=1 finish=- delta=1 content=- reasoning=-/-"},
      {R"({"choices":[{"delta":{"con\u0074ent":"caf\u00e9 \ud83d\ude00"}}]})",
       "model=- choice=1 finish=- delta=1 content='café 😀' reasoning=-/-"},
      {R"({"choices":[],"model":"m"})", "model='m' choice=0 finish=- delta=0 content=- reasoning=-/-"},
      {R"({"choices":{"delta":{"content":"x"}}})", "model=- choice=0 finish=- delta=0 content=- reasoning=-/-"},
      {R"({"choices":[{"index":0}]})", "model=- choice=1 finish=- delta=0 content=- reasoning=-/-"},
      {R"(  {"choices":[]}  )", "model=- choice=0 finish=- delta=0 content=- reasoning=-/-"},
      // Members the plain fields do not describe.
      {R"({"error":{"message":"x"}})", "tree"},
      {R"({"usage":null,"choices":[]})", "tree"},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":0}]}}]})", "tree"},
      {R"({"choices":[{"delta":{"reasoning_details":[]}}]})", "tree"},
      {R"({"choices":[{"delta":{"reasoning":["a"]}}]})", "tree"},
      {R"({"choices":[{"delta":"text"}]})", "tree"},
      {R"({"choices":["text"]})", "tree"},
      // Keys given twice: which one counts is the tree parser's rule.
      {R"({"choices":[{"delta":{"content":"a","content":"b"}}]})", "tree"},
      {R"({"model":"a","model":"b","choices":[]})", "tree"},
      {R"({"choices":[{"delta":{},"delta":{"content":"b"}}]})", "tree"},
      // Not one valid JSON object.
      {"5", "tree"},
      {R"({"choices":[]} x)", "tree"},
      {R"({"choices":[],})", "tree"},
      {R"({"a":})", "tree"},
      {R"({"a":"\x"})", "tree"},
      {R"({"a":"\ud800"})", "tree"},
      {R"({"a":1)", "tree"},
      {std::string("{\"a\":\"x\0y\"}", 11), "tree"},
      {"{\"a\":" + deep + "}", "tree"},
  };
  StreamEventReader reader;
  for (const auto& c : cases) EXPECT_EQ(outline(reader, c.payload), c.expected) << c.payload;
}

// Events the plain reader leaves alone still reach the answer, read as trees.
TEST(StreamEventFields, EventsLeftToTheTreeStillFoldIntoTheAnswer) {
  const ToolsDeltaSink sink = [](const ToolsStreamDelta&) {};
  StreamReader reader("Test", "m", sink);
  const std::string twice = R"({"choices":[{"delta":{"content":"a","content":"b"}}]})";
  const std::string stream = "data: {\"choices\":[{\"delta\":{\"content\":\"Hello \"}}]}\n\n"
                             "data: " + twice + "\n\n"
                             "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c1\","
                             "\"function\":{\"name\":\"run\",\"arguments\":\"{}\"}}]},\"finish_reason\":\"tool_calls\"}],"
                             "\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":2}}\n\n"
                             "data: [DONE]\n\n";
  reader.take(stream, 1 << 20);
  ASSERT_TRUE(reader.ended());
  const ToolsCompletion completion = reader.completion(platform::Json::object());
  const auto tree = platform::parse_json(twice);
  ASSERT_TRUE(tree);
  EXPECT_EQ(completion.content, "Hello " + (*tree)["choices"][0]["delta"]["content"].get<std::string>());
  ASSERT_EQ(completion.tool_calls.size(), 1u);
  EXPECT_EQ(completion.tool_calls[0].function.name, "run");
  EXPECT_EQ(completion.finish_reason, "tool_calls");
}

// An answer that opens with an indented code block keeps the indentation;
// only blank lines around it go.
TEST(StreamEventFields, AnAnswerKeepsTheIndentOfItsFirstLine) {
  const ToolsDeltaSink sink = [](const ToolsStreamDelta&) {};
  StreamReader reader("Test", "m", sink);
  std::string stream;
  for (const char* piece : {"\\n", "    ", "make", " all", "\\n", "\\n"}) {
    stream += std::string("data: {\"choices\":[{\"delta\":{\"content\":\"") + piece + "\"}}]}\n\n";
  }
  stream += "data: [DONE]\n\n";
  reader.take(stream, 1 << 20);
  ASSERT_TRUE(reader.ended());
  EXPECT_EQ(reader.completion(platform::Json::object()).content, "    make all");
}

}  // namespace
}  // namespace llm
