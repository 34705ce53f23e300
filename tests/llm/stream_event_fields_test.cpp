#include "llm/stream_event_fields.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "llm/stream_reader.hpp"
#include "platform/json.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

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
  std::string out = "model=" + shown(event->model) + " choice=" + (event->has_choice ? "1" : "0") +
                    " finish=" + shown(event->finish_reason) + " delta=" + (event->has_delta ? "1" : "0") +
                    " content=" + shown(event->content) + " reasoning=" + shown(event->reasoning) + "/" +
                    shown(event->reasoning_content);
  for (const PlainToolCallPiece& call : event->tool_calls) {
    out += " call=" + (call.index ? std::to_string(*call.index) : std::string("-")) + "," + shown(call.id) + "," +
           shown(call.name) + "," + shown(call.arguments);
  }
  return out;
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
      {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","type":"function",)"
       R"("function":{"name":"run","arguments":"{\"a\":1}"}},{"index":1,"id":null,"function":{"arguments":7}}]}}]})",
       "model=- choice=1 finish=- delta=1 content=- reasoning=-/- call=0,'c','run','{\"a\":1}' call=1,-,-,-"},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":"0","function":{}}]}}]})",
       "model=- choice=1 finish=- delta=1 content=- reasoning=-/- call=-,-,-,-"},
      {R"({"choices":[{"delta":{"tool_calls":[]}}]})", "model=- choice=1 finish=- delta=1 content=- reasoning=-/-"},
      // Tool-call members the tree path reads in ways of its own.
      {R"({"choices":[{"delta":{"tool_calls":[{"index":-1}]}}]})", "tree"},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":1.0}]}}]})", "tree"},
      {R"({"choices":[{"delta":{"tool_calls":[{"name":"run"}]}}]})", "tree"},
      {R"({"choices":[{"delta":{"tool_calls":[{"thought_signature":"s"}]}}]})", "tree"},
      {R"({"choices":[{"delta":{"tool_calls":[{"extra_content":{}}]}}]})", "tree"},
      {R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":{"a":1}}}]}}]})", "tree"},
      {R"({"choices":[{"delta":{"tool_calls":[{"function":"run"}]}}]})", "tree"},
      {R"({"choices":[{"delta":{"tool_calls":["run"]}}]})", "tree"},
      {R"({"choices":[{"delta":{"tool_calls":{"index":0}}}]})", "tree"},
      {R"({"choices":[{"delta":{"tool_calls":[{"id":"a","id":"b"}]}}]})", "tree"},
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

// Tool-call events read by the plain reader fold exactly as the same events
// read as trees (a key given twice sends an event to the tree path).
TEST(StreamEventFields, PlainToolCallPiecesFoldAsTheirTrees) {
  const std::vector<std::vector<std::string>> streams = {
      {R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","type":"function","function":{"name":"read","arguments":""}}]}}]})",
       R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"p\":"}}]}}]})",
       R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"c2","function":{"name":"write","arguments":"{}"}}]}}]})",
       R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"p\":\"x\"}"}}]}}]})",
       R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})"},
      {R"({"choices":[{"delta":{"content":"Let me look.","tool_calls":[{"id":null,"function":{"name":"","arguments":null}}]}}]})",
       R"({"choices":[{"delta":{"tool_calls":[{"index":"0","id":"","function":{"name":"grep","arguments":7,"x":[1]}}]}}]})",
       R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"{\"q\":1}"}}]}}]})"},
      {R"({"choices":[{"delta":{"tool_calls":[{"index":1024,"id":"far","function":{"name":"boom","arguments":"{}"}}]}}]})",
       R"({"choices":[{"delta":{"tool_calls":[{"index":18446744073709551615,"function":{"name":"huge"}}]}}]})",
       R"({"choices":[{"delta":{"tool_calls":[]}}]})",
       R"({"choices":[{"delta":{"tool_calls":[{"index":2,"function":{"name":"near","arguments":"{}"}}]}}]})"},
  };
  struct Read {
    std::vector<ToolsStreamDelta> deltas;
    std::string truncation;
    ToolsCompletion completion;
  };
  const auto read = [](const std::vector<std::string>& events, bool as_trees) {
    Read out;
    const ToolsDeltaSink sink = [&out](const ToolsStreamDelta& delta) { out.deltas.push_back(delta); };
    StreamReader reader("Test", "m", sink);
    StreamEventReader probe;
    for (std::string event : events) {
      if (as_trees) event.insert(1, R"("model":"m","model":"m",)");
      EXPECT_EQ(probe.read(event).has_value(), !as_trees) << event;
      EXPECT_TRUE(reader.take("data: " + event + "\n\n", 1 << 20));
    }
    out.truncation = reader.truncation_text();
    out.completion = reader.completion(platform::Json::object());
    return out;
  };
  for (const auto& events : streams) {
    const Read plain = read(events, false);
    const Read tree = read(events, true);
    EXPECT_FALSE(plain.deltas.empty()) << events.front();
    EXPECT_EQ(plain.deltas, tree.deltas) << events.front();
    EXPECT_EQ(plain.truncation, tree.truncation) << events.front();
    EXPECT_EQ(plain.completion.tool_calls, tree.completion.tool_calls) << events.front();
    EXPECT_EQ(plain.completion.unrun_tool_calls, tree.completion.unrun_tool_calls) << events.front();
    EXPECT_EQ(plain.completion.unrun_tool_call_count, tree.completion.unrun_tool_call_count) << events.front();
    EXPECT_EQ(plain.completion.content, tree.completion.content) << events.front();
  }
}

// The answer is the model's text byte for byte: the line breaks around an
// indented code block and its indentation stay.
TEST(StreamEventFields, AnAnswerIsKeptByteForByte) {
  const ToolsDeltaSink sink = [](const ToolsStreamDelta&) {};
  StreamReader reader("Test", "m", sink);
  std::string stream;
  for (const char* piece : {"\\n", "    ", "make", " all", "\\n", "\\n"}) {
    stream += std::string("data: {\"choices\":[{\"delta\":{\"content\":\"") + piece + "\"}}]}\n\n";
  }
  stream += "data: [DONE]\n\n";
  reader.take(stream, 1 << 20);
  ASSERT_TRUE(reader.ended());
  EXPECT_EQ(reader.completion(platform::Json::object()).content, "\n    make all\n\n");
}

// The window is shown the same text the call returns, whether the pieces
// proved cumulative, were told to be deltas midway, or ended with the
// question open.
TEST(StreamEventFields, TheSinkIsShownTheAnswerWhateverFormItsPiecesTake) {
  struct Case {
    const char* name;
    std::vector<std::string> content;
    std::vector<std::string> reasoning;
    std::string text;
    std::string thought;
  };
  const std::string long_text = "The cache keeps every entry for one hour and then drops it, so reads stay fresh.";
  ASSERT_GE(long_text.size(), CUMULATIVE_EVIDENCE_BYTES + 8);
  std::vector<std::string> cumulative;
  for (std::size_t end = long_text.size() - 8 * 6; end <= long_text.size(); end += 6) {
    cumulative.push_back(long_text.substr(0, end));
  }
  const std::vector<Case> cases = {
      {"the stream ends before it tells", {"=", "=="}, {"0", "0"}, "===", "00"},
      {"a piece tells midway", {"=", "==", " x"}, {"->", "->", " y"}, "=== x", "->-> y"},
      {"cumulative", cumulative, cumulative, long_text, long_text},
  };
  for (const auto& c : cases) {
    std::string shown_text;
    std::string shown_thought;
    const ToolsDeltaSink sink = [&](const ToolsStreamDelta& delta) {
      if (const auto* speech = std::get_if<Speech>(&delta)) {
        shown_text = speech->replace ? speech->text : shown_text + speech->text;
      }
      if (const auto* reasoning = std::get_if<Reasoning>(&delta)) shown_thought += reasoning->text;
    };
    StreamReader reader("Test", "m", sink);
    std::string stream;
    for (std::size_t i = 0; i < std::max(c.content.size(), c.reasoning.size()); ++i) {
      platform::Json delta = platform::Json::object();
      if (i < c.content.size()) delta["content"] = c.content[i];
      if (i < c.reasoning.size()) delta["reasoning"] = c.reasoning[i];
      stream += "data: " + platform::Json{{"choices", platform::Json::array({{{"delta", delta}}})}}.dump() + "\n\n";
    }
    stream += "data: [DONE]\n\n";
    reader.take(stream, 1 << 20);
    ASSERT_TRUE(reader.ended()) << c.name;
    const ToolsCompletion completion = reader.completion(platform::Json::object());
    EXPECT_EQ(completion.content, c.text) << c.name;
    EXPECT_EQ(completion.reasoning, c.thought) << c.name;
    EXPECT_EQ(shown_text, c.text) << c.name;
    EXPECT_EQ(shown_thought, c.thought) << c.name;
  }
}

}  // namespace
}  // namespace llm

namespace llm {
namespace {

// A runaway answer is cut at its budget with a note, on a character, and the
// stream is read no further: what the answer holds (and what the history
// stores) stays a small multiple of the budget however much the model sends.
TEST(StreamEventFields, ARunawayAnswerIsCutAtItsBudgetAndReadingStops) {
  for (bool as_trees : {false, true}) {
    std::string shown;
    const ToolsDeltaSink sink = [&shown](const ToolsStreamDelta& delta) {
      if (const auto* speech = std::get_if<Speech>(&delta)) shown = speech->replace ? speech->text : shown + speech->text;
    };
    StreamReader reader("Test", "m", sink);
    // 64 KiB pieces of "é", each a whole character: the budget falls inside one.
    std::string piece;
    for (int i = 0; i < 32 * 1024; ++i) piece += "\xC3\xA9";
    const std::string extra = as_trees ? R"("model":"m","model":"m",)" : "";
    const std::string line = "data: {" + extra + "\"choices\":[{\"delta\":{\"content\":\"" + piece + "\"}}]}\n\n";
    int taken = 0;
    while (taken < 1600 && reader.take(line, 1 << 20)) ++taken;
    EXPECT_LT(taken, 70) << "the reading went on past the budget";
    ASSERT_TRUE(reader.ended());
    const ToolsCompletion completion = reader.completion(platform::Json::object());
    ASSERT_TRUE(completion.content.ends_with(std::string(ANSWER_CUT_NOTE)));
    const std::string kept = completion.content.substr(0, completion.content.size() - ANSWER_CUT_NOTE.size());
    EXPECT_LE(kept.size(), ANSWER_BUDGET_BYTES);
    EXPECT_GT(kept.size(), ANSWER_BUDGET_BYTES - 2);
    EXPECT_TRUE(platform::text::is_valid_utf8(completion.content));
    EXPECT_EQ(completion.finish_reason, "length");
    EXPECT_EQ(shown, completion.content);
  }
}

// Reasoning and tool-call arguments are held to their budgets as the answer
// is: cut on a character with a note the window is shown too, and the
// stream read no further. A call whose arguments were cut is never left
// readable as JSON, so it cannot run on a part of what the model meant.
// No increment to the window is much larger than the piece that brought it,
// one piece repeated over and over included.
TEST(StreamEventFields, RunawayReasoningAndToolArgumentsAreCutAtTheirBudgets) {
  std::string piece;
  for (int i = 0; i < 32 * 1024; ++i) piece += "\xC3\xA9";  // 64 KiB of whole characters
  struct Case {
    const char* name;
    std::string line;  // repeated until the reader stops, with `other` between
    bool call = false;
    std::string other = line;
  };
  // A piece equal to all the arguments so far adds nothing, so two pieces take turns.
  const auto call_piece = [&](const std::string& text) {
    return "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c0\",\"function\":{\"name\":"
           "\"write\",\"arguments\":\"" + text + "\"}}]}}]}\n\n";
  };
  const std::vector<Case> cases = {
      {"reasoning_content", "data: {\"choices\":[{\"delta\":{\"reasoning_content\":\"" + piece + "\"}}]}\n\n"},
      // Through the tree parser: a repeated key sends the event there.
      {"reasoning (tree)", "data: {\"model\":\"m\",\"model\":\"m\",\"choices\":[{\"delta\":{\"reasoning\":\"" + piece +
                               "\"}}]}\n\n"},
      {"one call's arguments", call_piece(piece), true, call_piece(std::string(piece.size(), 'b'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reasoning_shown;
    std::map<std::uint64_t, std::string> arguments_shown;
    std::size_t largest = 0;
    const ToolsDeltaSink sink = [&](const ToolsStreamDelta& delta) {
      if (const auto* r = std::get_if<Reasoning>(&delta)) {
        reasoning_shown += r->text;
        largest = std::max(largest, r->text.size());
      }
      if (const auto* t = std::get_if<ToolCallDelta>(&delta)) {
        arguments_shown[t->index] += t->arguments;
        largest = std::max(largest, t->arguments.size());
      }
    };
    StreamReader reader("Test", "m", sink);
    int taken = 0;
    while (taken < 1600 && reader.take(taken % 2 == 0 ? c.line : c.other, 1 << 20)) ++taken;
    EXPECT_LT(taken, 70) << "the reading went on past the budget";
    ASSERT_TRUE(reader.ended());
    EXPECT_LE(largest, HELD_BACK_LIMIT_BYTES + piece.size() + 200) << "one increment to the window grew past its piece";
    const ToolsCompletion completion = reader.completion(platform::Json::object());
    EXPECT_EQ(completion.finish_reason, "length");
    if (!c.call) {
      ASSERT_TRUE(completion.reasoning.ends_with(platform::text::trim(REASONING_CUT_NOTE)));
      EXPECT_LE(completion.reasoning.size(), REASONING_BUDGET_BYTES + REASONING_CUT_NOTE.size());
      EXPECT_GT(completion.reasoning.size(), REASONING_BUDGET_BYTES - 2);
      EXPECT_TRUE(platform::text::is_valid_utf8(completion.reasoning));
      EXPECT_EQ(platform::text::trim(reasoning_shown), completion.reasoning);
    } else {
      ASSERT_EQ(completion.tool_calls.size(), 1u);
      const std::string& arguments = completion.tool_calls[0].function.arguments;
      ASSERT_TRUE(arguments.ends_with(TOOL_ARGUMENTS_CUT_NOTE));
      EXPECT_LE(arguments.size(), TOOL_ARGUMENTS_BUDGET_BYTES + TOOL_ARGUMENTS_CUT_NOTE.size());
      EXPECT_GT(arguments.size(), TOOL_ARGUMENTS_BUDGET_BYTES - 2);
      EXPECT_TRUE(platform::text::is_valid_utf8(arguments));
      EXPECT_FALSE(platform::parse_json(arguments)) << "a cut call must not read as arguments";
      EXPECT_EQ(arguments_shown[0], arguments);
    }
  }
}

// A hostile provider that sends a call's arguments cumulatively, each piece
// all of them so far and more: the pieces grow, the arguments are still cut
// at their budget, and the window is shown each byte once.
TEST(StreamEventFields, CumulativeArgumentsAreCutAtTheirBudgetToo) {
  std::size_t shown = 0;
  const ToolsDeltaSink sink = [&](const ToolsStreamDelta& delta) {
    if (const auto* t = std::get_if<ToolCallDelta>(&delta)) shown += t->arguments.size();
  };
  StreamReader reader("Test", "m", sink);
  std::string so_far;
  int pieces = 0;
  for (; pieces < 200; ++pieces) {
    so_far += std::string(64 * 1024, static_cast<char>('a' + pieces % 26));
    const std::string line = "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"c0\","
                             "\"function\":{\"name\":\"write\",\"arguments\":\"" + so_far + "\"}}]}}]}\n\n";
    if (!reader.take(line, 16 << 20)) break;
  }
  EXPECT_LT(pieces, 70);
  const ToolsCompletion completion = reader.completion(platform::Json::object());
  ASSERT_EQ(completion.tool_calls.size(), 1u);
  const std::string& arguments = completion.tool_calls[0].function.arguments;
  EXPECT_TRUE(arguments.ends_with(TOOL_ARGUMENTS_CUT_NOTE));
  EXPECT_LE(arguments.size(), TOOL_ARGUMENTS_BUDGET_BYTES + TOOL_ARGUMENTS_CUT_NOTE.size());
  EXPECT_EQ(shown, arguments.size());
}

// Many calls each within their own budget still share one: the call that
// takes the stream past it is cut, and no later call is read.
TEST(StreamEventFields, ManyToolCallsShareOneArgumentsBudget) {
  std::string piece(512 * 1024, 'a');
  std::size_t shown = 0;
  const ToolsDeltaSink sink = [&](const ToolsStreamDelta& delta) {
    if (const auto* t = std::get_if<ToolCallDelta>(&delta)) shown += t->arguments.size();
  };
  StreamReader reader("Test", "m", sink);
  int index = 0;
  for (; index < 200; ++index) {
    const std::string line = "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":" + std::to_string(index) +
                             ",\"id\":\"c" + std::to_string(index) +
                             "\",\"function\":{\"name\":\"write\",\"arguments\":\"" + piece + "\"}}]}}]}\n\n";
    if (!reader.take(line, 1 << 20)) break;
  }
  EXPECT_LT(index, 40);
  const ToolsCompletion completion = reader.completion(platform::Json::object());
  std::size_t total = 0;
  for (const ToolCall& call : completion.tool_calls) total += call.function.arguments.size();
  EXPECT_LE(total, TOOL_CALLS_BUDGET_BYTES + TOOL_ARGUMENTS_CUT_NOTE.size());
  ASSERT_FALSE(completion.tool_calls.empty());
  EXPECT_TRUE(completion.tool_calls.back().function.arguments.ends_with(TOOL_ARGUMENTS_CUT_NOTE));
  EXPECT_EQ(shown, total);
}

}  // namespace
}  // namespace llm

namespace llm {
namespace {

// Reasoning sent only in its encrypted form is held to a budget too: a part
// of it is no use to send back, so past the budget it is dropped whole, the
// reasoning says it was cut, and the stream is read no further.
TEST(StreamEventFields, EncryptedReasoningPastItsBudgetIsDroppedSayingSo) {
  std::string shown;
  const ToolsDeltaSink sink = [&](const ToolsStreamDelta& delta) {
    if (const auto* r = std::get_if<Reasoning>(&delta)) shown += r->text;
  };
  StreamReader reader("Test", "m", sink);
  int taken = 0;
  while (taken < 1600) {
    const std::string data(64 * 1024, taken % 2 == 0 ? 'a' : 'b');
    const std::string line = "data: {\"choices\":[{\"delta\":{\"reasoning_details\":[{\"type\":\"reasoning.encrypted\","
                             "\"index\":0,\"data\":\"" + data + "\"}]}}]}\n\n";
    if (!reader.take(line, 1 << 20)) break;
    ++taken;
  }
  EXPECT_LT(taken, 200) << "the reading went on past the budget";
  ASSERT_TRUE(reader.ended());
  const ToolsCompletion completion = reader.completion(platform::Json::object());
  EXPECT_EQ(completion.finish_reason, "length");
  EXPECT_FALSE(completion.reasoning_details) << "a part of an encrypted reasoning was kept";
  EXPECT_EQ(completion.reasoning, platform::text::trim(REASONING_CUT_NOTE));
  EXPECT_EQ(platform::text::trim(shown), completion.reasoning);
}

}  // namespace
}  // namespace llm
