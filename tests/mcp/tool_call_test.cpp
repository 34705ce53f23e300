#include <gtest/gtest.h>

#include "mcp/http.hpp"
#include "mcp/protocol/client.hpp"
#include "mcp/session/tool_call.hpp"
#include "platform/text/trim.hpp"

#include <random>

namespace {

using mcp::session::tool_result_to_text;
using platform::Json;

Json text_block(const char* text) { return Json{{"type", "text"}, {"text", text}}; }

TEST(McpToolResult, RendersToOneTextOrAnError) {
  struct Case {
    Json result;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {{{"content", {text_block("one"), text_block(""), text_block("three")}}}, true, "one\n\nthree"},
      {{{"content", {text_block("  \n "), text_block(" ")}}}, false,
       "MCP tool `t` returned no content. Refusing hollow success."},
      {{{"content", {text_block("  \n ")}}, {"isError", true}}, false, "MCP tool `t` returned an error with no content."},
      {{{"content", {text_block("  keep  inner \n")}}}, true, "keep  inner"},
      {{{"content", {text_block("boom")}}, {"isError", true}}, false, "boom"},
      {{{"content", Json::array()}, {"structuredContent", {{"n", 1}}}, {"isError", true}}, false, "{\n  \"n\": 1\n}"},
      {{{"content", {text_block("x")}}, {"isError", false}}, true, "x"},
      {{{"content", {text_block("x")}}, {"structuredContent", nullptr}}, true, "x"},
      {{{"content", {text_block("x")}}, {"structuredContent", Json::object()}}, true, "x\n{}"},
      {{{"content", Json::array()}, {"structuredContent", {{"b", 2}, {"a", 1}}}}, true, "{\n  \"a\": 1,\n  \"b\": 2\n}"},
      {{{"content", Json::array()}}, false, "MCP tool `t` returned no content. Refusing hollow success."},
      {Json::object(), false, "MCP tool `t` returned no content. Refusing hollow success."},
      {{{"content", "text"}}, false, "tools/call: Unexpected response type"},
      {Json::array(), false, "tools/call: Unexpected response type"},
      // Other blocks as their pretty JSON, "type" first, data kept whole.
      {{{"content", {{{"mimeType", "image/png"}, {"data", "AAAA"}, {"type", "image"}}}}},
       true,
       "{\n  \"type\": \"image\",\n  \"data\": \"AAAA\",\n  \"mimeType\": \"image/png\"\n}"},
      {{{"content",
         {{{"annotations", {{"priority", 1}}}, {"name", "n"}, {"uri", "file:///x"}, {"type", "resource_link"}}}}},
       true,
       "{\n  \"type\": \"resource_link\",\n  \"uri\": \"file:///x\",\n  \"name\": \"n\",\n  \"annotations\": {\n    "
       "\"priority\": 1\n  }\n}"},
      {{{"content", {{{"type", "resource"}, {"resource", {{"text", "body"}, {"uri", "u"}}}}}}},
       true,
       "{\n  \"type\": \"resource\",\n  \"resource\": {\n    \"uri\": \"u\",\n    \"text\": \"body\"\n  }\n}"},
      // Structured content a text block already carries is read once.
      {{{"content", {text_block("{\"n\": 1}")}}, {"structuredContent", {{"n", 1}}}}, true, "{\"n\": 1}"},
      {{{"content", {text_block("{\"n\": 2}")}}, {"structuredContent", {{"n", 1}}}},
       true,
       "{\"n\": 2}\n{\n  \"n\": 1\n}"},
      // A block that cannot be shown leaves no piece and no separator.
      {{{"content", {text_block("a"), Json(5), {{"type", "text"}}, text_block("b")}}}, true, "a\nb"},
  };
  for (const Case& c : cases) {
    auto text = tool_result_to_text("t", c.result);
    ASSERT_EQ(bool(text), c.ok) << c.result.dump();
    EXPECT_EQ(c.ok ? *text : text.error(), c.text) << c.result.dump();
  }
}

// A huge answer reaches the model cut to its budget, on a character
// boundary, with a note of how much was shown; an error the same.
TEST(McpToolResult, AHugeAnswerIsCutToItsBudgetWithANote) {
  using mcp::session::RESULT_BUDGET_BYTES;
  std::string huge(RESULT_BUDGET_BYTES - 1, 'x');
  huge += "\xC3\xA9";  // "é" across the budget's end
  huge += std::string(30 * 1024 * 1024, 'y');
  for (bool is_error : {false, true}) {
    Json result{{"content", {Json{{"type", "text"}, {"text", huge}}}}, {"isError", is_error}};
    auto text = tool_result_to_text("t", result);
    const std::string shown = text ? *text : text.error();
    EXPECT_EQ(bool(text), !is_error);
    EXPECT_LT(shown.size(), RESULT_BUDGET_BYTES + 100);
    EXPECT_TRUE(shown.starts_with(std::string(RESULT_BUDGET_BYTES - 1, 'x') + "\n[MCP result cut to fit: "))
        << shown.substr(RESULT_BUDGET_BYTES - 10, 80);
    EXPECT_TRUE(shown.ends_with(" of " + std::to_string(huge.size()) + " bytes shown]"));
  }
}

// An image, a sound or an embedded file is base64 that is no use in part:
// it reaches the model whole however large, and only text is cut.
TEST(McpToolResult, BinaryBlocksAreNeverCut) {
  using mcp::session::RESULT_BUDGET_BYTES;
  const std::string data(2 * RESULT_BUDGET_BYTES + 3, 'Q');
  const std::string long_text(RESULT_BUDGET_BYTES + 10, 't');
  const std::string image = "{\n  \"type\": \"image\",\n  \"data\": \"" + data + "\",\n  \"mimeType\": \"image/png\"\n}";
  const Json image_block{{"type", "image"}, {"data", data}, {"mimeType", "image/png"}};
  struct Case {
    const char* name;
    Json content;
    std::string shown;
  };
  const std::string long_rendering = long_text + "\n" + image + "\nafter";
  const Case cases[] = {
      {"an image alone", {image_block}, image},
      {"a caption and an image", {text_block("caption"), image_block}, "caption\n" + image},
      {"a sound", {{{"type", "audio"}, {"data", data}, {"mimeType", "audio/wav"}}},
       "{\n  \"type\": \"audio\",\n  \"data\": \"" + data + "\",\n  \"mimeType\": \"audio/wav\"\n}"},
      {"an embedded file", {{{"type", "resource"}, {"resource", {{"uri", "file:///a.png"}, {"blob", data}}}}},
       "{\n  \"type\": \"resource\",\n  \"resource\": {\n    \"uri\": \"file:///a.png\",\n    \"blob\": \"" +
           data + "\"\n  }\n}"},
      // The text is cut at the budget and what follows it dropped; the image
      // stays, on a line of its own, and the note counts what was shown.
      {"too much text around an image",
       {Json{{"type", "text"}, {"text", long_text}}, image_block, text_block("after")},
       long_text.substr(0, RESULT_BUDGET_BYTES) + "\n" + image + "\n[MCP result cut to fit: " +
           std::to_string(RESULT_BUDGET_BYTES + 1 + image.size()) + " of " + std::to_string(long_rendering.size()) +
           " bytes shown]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = tool_result_to_text("t", Json{{"content", c.content}});
    ASSERT_TRUE(text) << text.error().substr(0, 200);
    EXPECT_EQ(text->size(), c.shown.size());
    EXPECT_TRUE(*text == c.shown) << text->substr(0, 100) << " ... " << text->substr(text->size() - std::min<std::size_t>(text->size(), 100));
  }
}

// Only the base64 of a binary block passes whole: any other member of the
// block is text, and a long one is cut at the budget like a text block.
// Short members keep the pretty layout the model has always read.
TEST(McpToolResult, TextInsideABinaryBlockCountsAgainstTheBudget) {
  using mcp::session::RESULT_BUDGET_BYTES;
  const std::string data(RESULT_BUDGET_BYTES + 5, 'Q');
  const std::string long_text(2 * RESULT_BUDGET_BYTES, 't');
  struct Case {
    const char* name;
    Json block;
    std::string payload;  // shown whole, in its member
  };
  const Case cut_cases[] = {
      {"a tiny image with a long member", {{"type", "image"}, {"data", "iVBO"}, {"mimeType", "image/png"}, {"note", long_text}},
       "\"data\": \"iVBO\""},
      {"a 1-byte blob beside a long text",
       {{"type", "resource"}, {"resource", {{"uri", "file:///a"}, {"text", long_text}, {"blob", "AA=="}}}},
       "\"blob\": \"AA==\""},
      {"a long member of the block's metadata",
       {{"type", "audio"}, {"data", data}, {"mimeType", "audio/wav"}, {"_meta", {{"x", long_text}}}},
       "\"data\": \"" + data + "\""},
      {"a long mimeType", {{"type", "image"}, {"data", "iVBO"}, {"mimeType", long_text}}, "\"data\": \"iVBO\""},
  };
  for (const Case& c : cut_cases) {
    SCOPED_TRACE(c.name);
    auto text = tool_result_to_text("t", Json{{"content", {text_block("caption"), c.block}}});
    ASSERT_TRUE(text) << text.error().substr(0, 200);
    EXPECT_TRUE(text->starts_with("caption\n{\n  \"type\": ")) << text->substr(0, 100);
    EXPECT_NE(text->find(c.payload), std::string::npos);
    EXPECT_LE(text->size(), c.payload.size() + RESULT_BUDGET_BYTES + 200);
    EXPECT_NE(text->find("\n[MCP result cut to fit: "), std::string::npos) << text->substr(text->size() - 100);
  }

  // A payload that is no base64 at all (bytes that are not UTF-8, quotes)
  // is written as a JSON string still, and nested members keep their depth.
  Json nested = "deep";
  for (int level = 0; level < 40; ++level) nested = Json{{"in", nested}};
  auto odd = tool_result_to_text(
      "t", Json{{"content", {{{"type", "image"}, {"data", "\xff\"\xfe"}, {"mimeType", "image/png"}, {"_meta", nested}}}}});
  ASSERT_TRUE(odd);
  EXPECT_NE(odd->find("\"data\": \"\xEF\xBF\xBD\\\"\xEF\xBF\xBD\""), std::string::npos) << odd->substr(0, 80);
  EXPECT_NE(odd->find("\n" + std::string(82, ' ') + "\"in\": \"deep\""), std::string::npos);
  EXPECT_TRUE(platform::parse_json(*odd).has_value());

  // Within the budget, a block with members of every kind reads as its
  // pretty JSON in the block's order, payload and all.
  const Json blocks[] = {
      {{"type", "image"}, {"data", data}, {"mimeType", "image/png"}, {"annotations", {{"audience", {"user"}}}},
       {"_meta", {{"a", {{"b", 1}}}}}, {"extra", {1, "two", nullptr}}, {"title", "\u00e9\"\\"}},
      {{"type", "resource"}, {"resource", {{"uri", "file:///a"}, {"mimeType", "image/png"}, {"text", "t"},
                                           {"blob", data}, {"size", 3}}}, {"annotations", {{"priority", 1}}}},
      {{"type", "image"}, {"data", "with \"quotes\" and \u00e9"}, {"mimeType", "image/png"}},
      {{"type", "image"}, {"data", 7}, {"mimeType", "image/png"}},
  };
  for (const Json& block : blocks) {
    SCOPED_TRACE(block.dump().substr(0, 80));
    platform::OrderedJson expected = platform::OrderedJson::object();
    const auto put = [](platform::OrderedJson& into, const Json& from, std::initializer_list<const char*> first) {
      for (const char* key : first) {
        if (from.contains(key)) into[key] = platform::OrderedJson::parse(from[key].dump());
      }
      for (const auto& [key, value] : from.items()) {
        if (!into.contains(key) && key != "_meta" && key != "annotations") {
          into[key] = platform::OrderedJson::parse(value.dump());
        }
      }
      for (const char* key : {"_meta", "annotations"}) {
        if (from.contains(key)) into[key] = platform::OrderedJson::parse(from[key].dump());
      }
    };
    put(expected, block, {"type", "data", "mimeType", "resource"});
    if (block.contains("resource")) {
      expected["resource"] = platform::OrderedJson::object();
      put(expected["resource"], block["resource"], {"uri", "mimeType", "text", "blob"});
    }
    auto text = tool_result_to_text("t", Json{{"content", {block}}});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, platform::dump_pretty(expected));
  }
}

// Seeded: text of any length, blanks and multi-byte characters around any
// number of images, the budget falling anywhere. Every image comes through
// whole and in order, the text beside them stays within the budget, and the
// cut never splits a character.
TEST(McpToolResult, ImagesStayWholeWhereverTheBudgetFalls) {
  using mcp::session::RESULT_BUDGET_BYTES;
  std::mt19937 random(20261228);
  const std::string fillers[] = {"a", " ", "\n", "\xC3\xA9", "\xE2\x80\x94", "\xF0\x9F\x96\xBC"};
  for (int round = 0; round < 200; ++round) {
    Json content = Json::array();
    std::vector<std::string> images;
    for (int i = random() % 6; i >= 0; --i) {
      if (random() % 2 == 0) {
        std::string data(random() % (40 * 1024), static_cast<char>('A' + random() % 26));
        for (std::size_t at = 0; at < data.size(); at += 97) data[at] = static_cast<char>('a' + random() % 26);
        content.push_back({{"type", "image"}, {"data", data}, {"mimeType", "image/png"}});
        images.push_back("{\n  \"type\": \"image\",\n  \"data\": \"" + data + "\",\n  \"mimeType\": \"image/png\"\n}");
      } else {
        // A run of mixed characters, repeated to a random length.
        std::string run;
        for (int n = 0; n < 16; ++n) run += fillers[random() % std::size(fillers)];
        std::string text;
        for (std::size_t n = random() % (120 * 1024); text.size() < n;) text += run;
        content.push_back({{"type", "text"}, {"text", text}});
      }
    }
    auto text = tool_result_to_text("t", Json{{"content", content}});
    if (!text) continue;  // only blanks
    std::string rest = *text;
    std::size_t from = 0;
    for (const std::string& image : images) {
      const std::size_t at = rest.find(image, from);
      ASSERT_NE(at, std::string::npos) << "round " << round;
      rest.erase(at, image.size());
      from = at;
    }
    if (const std::size_t note = rest.rfind("\n[MCP result cut to fit: "); note != std::string::npos) rest.resize(note);
    EXPECT_LE(rest.size(), RESULT_BUDGET_BYTES + images.size()) << "round " << round;
    EXPECT_NO_THROW((void)Json(*text).dump()) << "round " << round << ": a character was split";
  }
}

TEST(McpProtocol, ServerErrorsReadAsText) {
  EXPECT_EQ(mcp::protocol::rpc_error_text({{"code", -32602}, {"message", "bad"}}), "Mcp error: -32602: bad");
  EXPECT_EQ(mcp::protocol::rpc_error_text({{"code", 1}, {"message", "m"}, {"data", {{"k", "v"}}}}),
            "Mcp error: 1: m({\"k\":\"v\"})");
}

TEST(McpSse, SplitsEventsWhereverTheBytesAreCut) {
  const std::string stream =
      ": comment\r\nevent: message\r\ndata: {\"a\":1}\r\n\r\nid: 2\ndata: first\ndata:second\n\n\rdata: x\r\rretry: 5\n\n";
  const std::vector<std::string> expected = {"{\"a\":1}", "first\nsecond", "x"};
  for (std::size_t cut = 1; cut <= stream.size(); ++cut) {
    mcp::http::SseSplitter splitter;
    std::vector<std::string> events;
    for (std::size_t at = 0; at < stream.size(); at += cut) {
      splitter.feed(std::string_view(stream).substr(at, cut), [&](const std::string& data) { events.push_back(data); });
    }
    EXPECT_EQ(events, expected) << "pieces of " << cut;
  }
}

}  // namespace

namespace {

// Seeded fuzz: whatever a server answers, a success is never blank, and an
// event stream cut anywhere splits into the same events.
TEST(McpFuzz, ToolResultsAndEventStreams) {
  std::mt19937 random(20261218);
  const Json pieces[] = {Json("text"), Json(nullptr), Json(5), Json::array(), Json::object(), Json(" \n"),
                         Json{{"type", "text"}, {"text", " "}}, Json{{"type", "image"}, {"data", 1}},
                         Json{{"type", 7}}, Json(true)};
  auto pick = [&] { return pieces[random() % std::size(pieces)]; };
  for (int round = 0; round < 2000; ++round) {
    Json result = Json::object();
    if (random() % 4 != 0) {
      Json content = Json::array();
      for (int i = random() % 4; i > 0; --i) content.push_back(pick());
      result["content"] = random() % 8 == 0 ? pick() : content;
    }
    if (random() % 3 == 0) result["structuredContent"] = pick();
    if (random() % 3 == 0) result["isError"] = pick();
    auto text = mcp::session::tool_result_to_text("t", result);
    if (text) EXPECT_FALSE(platform::text::is_blank(*text)) << result.dump();
    else EXPECT_FALSE(text.error().empty()) << result.dump();
  }

  const std::string alphabet = "data: x\r\n:{}";
  for (int round = 0; round < 300; ++round) {
    std::string stream;
    for (int i = random() % 200; i > 0; --i) stream.push_back(alphabet[random() % alphabet.size()]);
    std::vector<std::string> whole;
    mcp::http::SseSplitter one;
    one.feed(stream, [&](const std::string& data) { whole.push_back(data); });
    std::vector<std::string> cut;
    mcp::http::SseSplitter many;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t size = 1 + random() % 7;
      many.feed(std::string_view(stream).substr(at, size), [&](const std::string& data) { cut.push_back(data); });
      at += size;
    }
    EXPECT_EQ(cut, whole) << stream;
  }
}

}  // namespace
