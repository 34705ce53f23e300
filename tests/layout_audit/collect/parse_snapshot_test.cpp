/*
 * Checks how parse_snapshot reads a browser's reply and how audit_json carries the result through
 * to a finished package. Fixed tables cover the accepted wrappings and the error texts, then
 * seeded random rounds feed in damaged text and well-formed snapshots with extreme values. Results
 * are tested before they are read, since a failed one holds only an error text. The last test
 * looks at the shape of the page script itself.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "layout_audit/collect/page_script.hpp"
#include "layout_audit/collect/parse_snapshot.hpp"
#include "layout_audit/layout_audit.hpp"
#include "platform/text/chars.hpp"

namespace layout_audit::collect {
namespace {

using platform::Json;

// Text that does not parse marks the test as failed but still returns a null value, so the
// remaining rows of a table are run.
Json json(std::string_view text) {
  auto parsed = platform::parse_json(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Json();
}

// The animation name appears twice on purpose: the tests expect both copies back, so the reader
// must not merge duplicates.
const char* SNAPSHOT = R"({"viewport":{"width":1440,"height":900,"url":"http://x/"},
  "nodes":[{"tag":"a","x":1,"y":2,"w":30,"h":20,"text":"Go"}],"animNames":["fade","fade"]})";

TEST(ParseSnapshot, FindsTheSnapshotWhereverTheBrowserPutIt) {
  const Json snap = json(SNAPSHOT);
  // The same snapshot is given bare, under one or two levels of result, under value alone, and as
  // JSON text, both on its own and inside a reply.
  const std::vector<Json> forms{
      snap,
      Json{{"result", {{"result", {{"type", "object"}, {"value", snap}}}}}},
      Json{{"result", {{"type", "object"}, {"value", snap}}}},
      Json{{"value", snap}},
      Json(snap.dump()),
      Json{{"result", {{"result", {{"value", snap.dump()}}}}}},
  };
  for (const auto& form : forms) {
    auto read = parse_snapshot(form);
    // The message after the check is evaluated only when the check fails, so error() is not called
    // on a good read.
    ASSERT_TRUE(read) << form.dump() << ": " << read.error();
    EXPECT_EQ(read->viewport.url, "http://x/");
    ASSERT_EQ(read->nodes.size(), 1u);
    EXPECT_EQ(read->nodes[0].text, "Go");
    EXPECT_EQ(read->anim_names, (std::vector<std::string>{"fade", "fade"}));
  }
}

TEST(ParseSnapshot, ErrorsNameThePathTaken) {
  struct Case {
    Json value;
    // Empty means the value must be read; otherwise this is the start of the error, and the rest
    // of the message is left open.
    std::string expected;
  };
  // Rows made with json() pass a parsed value, and rows made with Json() around a literal pass a
  // string that the reader parses itself. Only the string rows expect positions, with columns
  // counted from 1: the stray x is character 37, and the second viewport key closes at character
  // 45. The list form is accepted only as text; the same kind of list as a parsed value gives
  // NEITHER_TEXT. A missing nodes field is fine, but a null one is an error.
  const std::vector<Case> cases{
      {json(R"({"viewport":{"width":1,"height":2}})"), ""},
      {json(R"({"nodes":[]})"), "layout snapshot object: missing field `viewport`"},
      {json(R"({"viewport":{"width":1,"height":2},"nodes":null})"),
       "layout snapshot object: invalid type: null, expected a sequence"},
      {json(R"({"viewport":{"width":1,"height":2},"nodes":[{"x":1}]})"), "layout snapshot object: missing field `y`"},
      {Json(R"([{"width":1,"height":2},[],[],[],[]])"), ""},
      {Json(R"({"viewport":{"width":1,"height":2}} x)"), "layout snapshot JSON: trailing characters at line 1 column 37"},
      {Json(R"({"viewport":{"width":1,"height":2},"viewport":{"width":1,"height":2}})"),
       "layout snapshot JSON: duplicate field `viewport` at line 1 column 45"},
      {Json(R"([{"width":1,"height":2},[],[],[],[],1])"), "layout snapshot JSON: trailing characters"},
      {Json("{"), "layout snapshot JSON: EOF while parsing an object at line 1 column 1"},
      {json(R"([{"width":1,"height":2}])"), std::string(NEITHER_TEXT)},
      {Json(), std::string(NEITHER_TEXT)},
      {Json(true), std::string(NEITHER_TEXT)},
      {Json(3.5), std::string(NEITHER_TEXT)},
      // A reply whose value is null does not fall through to other members.
      {json(R"({"result":{"result":{"value":null},"value":{"viewport":{"width":1,"height":2}}}})"),
       std::string(NEITHER_TEXT)},
      {json(R"({"viewport":{"width":1,"height":2,"extra":{"deep":[null]}},"other":1})"), ""},
  };
  for (const auto& c : cases) {
    auto read = parse_snapshot(c.value);
    if (c.expected.empty()) {
      EXPECT_TRUE(read) << c.value.dump() << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.value.dump();
      EXPECT_TRUE(read.error().starts_with(c.expected)) << c.value.dump() << "\n got: " << read.error();
    }
  }
}

TEST(ParseSnapshot, ObjectWithOnlyViewportHasFourEmptyLists) {
  auto read = parse_snapshot(json(R"({"viewport":{"width":1,"height":2}})"));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->nodes.empty());
  EXPECT_TRUE(read->scrollers.empty());
  EXPECT_TRUE(read->sibling_groups.empty());
  EXPECT_TRUE(read->anim_names.empty());
}

// What a hostile page can hand back: every mangled form ends in an error
// text or a package, never in a crash, and a read snapshot audits whole.
TEST(ParseSnapshot, MangledResultsGiveErrorsNotCrashes) {
  // Parsing and dumping removes the line break in the literal, so edits land on the JSON itself
  // and not on layout.
  const std::string base = Json::parse(SNAPSHOT).dump();
  // The fixed seed repeats the same draws on each run, so a failing round can be reproduced.
  std::mt19937 random(26101);
  for (int round = 0; round < 3000; ++round) {
    std::string text = base;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text.erase(at, 1 + random() % 3); break;
        // The string holds 13 characters, so the index never reaches its terminating zero. Most of
        // them are JSON punctuation, which breaks structure more often than random letters would.
        case 1: text.insert(at, 1, "{}[],:\"0-e.n\\"[random() % 13]); break;
        // Any byte value may be written, so the text can stop being valid UTF-8.
        default: text[at] = static_cast<char>(random() % 256); break;
      }
      // An emptied text gets one character back, because the next edit takes a remainder by its
      // size and zero would be undefined.
      if (text.empty()) text = "x";
    }
    auto package = audit_json(Json(text));
    if (package) {
      EXPECT_TRUE(package->to_agent_text().ends_with("━━━ END LAYOUT AUDIT ━━━"));
    } else {
      EXPECT_TRUE(package.error().starts_with(TEXT_ERROR_PREFIX)) << package.error();
    }
  }
  // Deep nesting and a huge text stay errors as well.
  const std::string deep = R"({"viewport":{"width":1,"height":2},"x":)" + std::string(100000, '[');
  // The 100000 open brackets sit under a field the snapshot does not know, so skipping unknown
  // values has to limit its depth too.
  auto nested = parse_snapshot(Json(deep));
  ASSERT_FALSE(nested);
  EXPECT_TRUE(nested.error().starts_with(TEXT_ERROR_PREFIX)) << nested.error();
  std::string huge = R"({"viewport":{"width":1,"height":2},"animNames":[)";
  for (int i = 0; i < 200000; ++i) huge += "\"spin\",";
  huge += "1]}";
  auto wide = parse_snapshot(Json(huge));
  ASSERT_FALSE(wide);
  // The wrong entry comes after 200000 good ones, so this message shows that the reader got
  // through the whole list before it failed.
  EXPECT_TRUE(wide.error().starts_with("layout snapshot JSON: invalid type: integer `1`, expected a string"))
      << wide.error();
}

// Well-formed snapshots with extreme numbers and texts: the map keeps its
// shape, the legend lists every visible control, and the scheme note ends
// the receipts.
TEST(AuditJson, ExtremeSnapshotsKeepTheTextsShape) {
  std::mt19937 random(26105);
  // The list mixes zero, negatives, fractions, the near pair 79.9 and 80, and sizes no integer
  // type can hold, so conversions to grid cells meet values out of range.
  const double values[] = {0, -1, 1.5, 2, 79.9, 80, 1e-300, -1e300, 1e300, 1e18, 4e9, 24, 900, 1440};
  const char* tags[] = {"a", "button", "p", "h1", "path", "section", "header", "text", "div"};
  // Arrows and accented letters take several bytes, so a label cut in the middle of a character
  // would show up in the counts below.
  const char* texts[] = {"", "|", " 01 ", "Next → Go", "é→", "\u2192", "0042", "word word word"};
  for (int round = 0; round < 300; ++round) {
    Json nodes = Json::array();
    // Zero nodes is a possible draw, so the checks below must hold for an empty page too.
    const int n = static_cast<int>(random() % 40);
    for (int i = 0; i < n; ++i) {
      auto pick = [&] { return values[random() % std::size(values)]; };
      nodes.push_back({{"tag", tags[random() % std::size(tags)]}, {"text", texts[random() % std::size(texts)]},
                       {"x", pick()}, {"y", pick()}, {"w", pick()}, {"h", pick()}, {"bw", pick()},
                       {"radius", pick()}, {"font", pick()}, {"pad", {pick(), pick()}},
                       {"color", "rgb(1, 2, 3)"}, {"paintedBg", "rgba(255, 255, 255, 0.5)"}});
    }
    const Json snap = {{"viewport", {{"width", values[random() % std::size(values)]}, {"height", 900}}},
                       {"nodes", nodes}, {"animNames", {"a", "a", "b", "b"}}};
    auto package = audit_json(snap);
    ASSERT_TRUE(package) << package.error();
    ASSERT_EQ(package->occupancy.lines.size(), 32u);
    // Characters are counted, not bytes, because a map line can hold characters longer than one
    // byte.
    for (const auto& line : package->occupancy.lines) EXPECT_EQ(platform::text::count_chars(line), 96u);
    EXPECT_GE(package->occupancy.empty_ratio, 0.0);
    EXPECT_LE(package->occupancy.empty_ratio, 1.0);
    EXPECT_LE(package->occupancy.controls, package->legend.size());
    ASSERT_FALSE(package->receipts.empty());
    EXPECT_EQ(package->receipts.back().id, "color-scheme");
    // The snapshot gives no scheme or body colours, so each name is followed by nothing, yet the
    // receipt is still written.
    EXPECT_EQ(package->receipts.back().text, "scheme= body-bg= body-fg=");
  }
}

TEST(PageScript, IsOneSelfCallingArrowFunction) {
  EXPECT_TRUE(PAGE_SCRIPT.starts_with("(() => {"));
  EXPECT_TRUE(PAGE_SCRIPT.ends_with("})()\n"));
  // The first match is also the last: four characters and the newline make up the final five. An
  // earlier match would mean that the outer function might close too soon.
  EXPECT_EQ(PAGE_SCRIPT.find("})()"), PAGE_SCRIPT.size() - 5);
}

}  // namespace
}  // namespace layout_audit::collect
