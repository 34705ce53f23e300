/*
 * Checks how collapsed receipts are merged into a list and how that list becomes the text shown
 * for tool calls. Merging looks for an entry with the same identity, such as the same path,
 * queries or command, and then joins, replaces or keeps it; rendering turns each receipt into a
 * headline, with a longer display below it while its countdown is above 0. Rendering for several
 * call ids merges their lists first, so the two halves meet there. The last test ages the
 * countdowns between renders to show both over several rounds.
 */
#include "house_tools/receipts/merge_render.hpp"

#include <gtest/gtest.h>

#include "house_tools/receipts/receipts_families_stub.hpp"

namespace house_tools::receipts {
namespace {

using namespace receipt;

// Takes the target by value because the merge works in place: the const table row is copied and
// stays unchanged, and the changed copy is returned for comparison.
ReceiptList merged(ReceiptList target, ReceiptList incoming) {
  merge_collapsed_receipts(target, std::move(incoming));
  return target;
}

// A display text that is not blank, shared by both test groups, so a row can tell a newly taken
// display from "old" or an empty one.
const std::string BRIEF = "the brief";

// Pins what counts as the same entry for each kind, and which side wins when an entry is already
// there.
TEST(ReceiptMerge, RulesTable) {
  struct Case {
    std::string name;
    ReceiptList target;
    ReceiptList incoming;
    ReceiptList expected;
  };
  // Partners share path and kind. a_syntax_new therefore replaces a_syntax in its old position,
  // while a_lint, with the same path but another kind, is left alone.
  const ArchitectureFileCheck a_syntax{"a", "syntax", "old", "", false};
  const ArchitectureFileCheck a_syntax_new{"a", "syntax", "new", "", true};
  const ArchitectureFileCheck a_lint{"a", "lint", "", "", true};
  // The language alone identifies a toolchain: rust_new takes the place of rust although the
  // version differs, and go is appended behind it.
  const ArchitectureToolchain rust{"rust", "1.70", "", "", platform::Json::array()};
  const ArchitectureToolchain rust_new{"rust", "1.80", "", "", platform::Json::array()};
  const ArchitectureToolchain go{"go", "1.22", "", "", platform::Json::array()};
  // A display wins with a larger countdown or when the held one is blank, and brings its countdown
  // along: " " at 3 against the brief at 1 ends as the brief at 1, while "old" at 2 against the
  // brief at 2 stays. A successful terminal run removes TerminalFailed even if the run itself
  // loses to the held entry. Silent and TerminalFailed are added to an empty list but not to a
  // filled one, and a Silent already there stays when a tip follows.
  const std::vector<Case> cases = {
      {"paths join the first entry of their kind", {Created{{"b"}}}, {Created{{"a", "b"}}}, {Created{{"b", "a"}}}},
      {"paths appended in the same step count as held", {}, {Edited{{"a"}}, Edited{{"a", "c"}}}, {Edited{{"a", "c"}}}},
      {"kinds keep apart", {Created{{"a"}}}, {Edited{{"a"}}, FileDump{{"a"}}, ReadIntoCurrentVersions{{"/a"}}},
       {Created{{"a"}}, Edited{{"a"}}, FileDump{{"a"}}, ReadIntoCurrentVersions{{"/a"}}}},
      {"empty path lists are dropped", {}, {Created{}, Edited{}, FileDump{}, ReadIntoCurrentVersions{}}, {}},
      {"an empty query result is kept once", {}, {QueryPaths{}, QueryPaths{}}, {QueryPaths{}}},
      {"query paths join", {QueryPaths{}}, {QueryPaths{{"x"}}}, {QueryPaths{{"x"}}}},
      {"a check replaces its partner in place", {FileChecks{{a_syntax, a_lint}}},
       {FileChecks{{a_syntax_new, {"b", "syntax", "", "", true}}}},
       {FileChecks{{a_syntax_new, a_lint, {"b", "syntax", "", "", true}}}}},
      {"toolchains by language", {Toolchains{{rust}}}, {Toolchains{{go, rust_new}}}, {Toolchains{{rust_new, go}}}},
      {"empty checks and toolchains are dropped", {}, {FileChecks{}, Toolchains{}}, {}},
      {"research with the same queries in another order is another entry", {Researched{{"a", "b"}, "", 0}},
       {Researched{{"b", "a"}, "", 0}}, {Researched{{"a", "b"}, "", 0}, Researched{{"b", "a"}, "", 0}}},
      {"a fresh countdown restores an aged research", {Researched{{"q"}, "old", 0}}, {Researched{{"q"}, BRIEF, 4}},
       {Researched{{"q"}, BRIEF, 4}}},
      {"on a tie the entry stays", {Researched{{"q"}, "old", 2}}, {Researched{{"q"}, BRIEF, 2}},
       {Researched{{"q"}, "old", 2}}},
      {"a display fills a blank one", {Researched{{"q"}, " ", 3}}, {Researched{{"q"}, BRIEF, 1}},
       {Researched{{"q"}, BRIEF, 1}}},
      {"a lower countdown loses", {Researched{{"q"}, "old", 3}}, {Researched{{"q"}, BRIEF, 1}},
       {Researched{{"q"}, "old", 3}}},
      {"research without queries is dropped", {}, {Researched{{}, BRIEF, 4}}, {}},
      {"quorvex keeps its count", {QuorvexTip{7, "p", "d", 2}}, {QuorvexTip{std::nullopt, "p", "", 1}},
       {QuorvexTip{7, "p", "d", 2}}},
      {"quorvex takes a new count and a winning display", {QuorvexTip{7, "p", "d", 0}}, {QuorvexTip{9, "p", "e", 4}},
       {QuorvexTip{9, "p", "e", 4}}},
      {"quorvex of another path", {QuorvexTip{7, "p", "d", 0}}, {QuorvexTip{1, "q", "", 4}},
       {QuorvexTip{7, "p", "d", 0}, QuorvexTip{1, "q", "", 4}}},
      {"mcp replaced whole when it wins", {McpCall{"Called MCP: t", "", false, 0}},
       {McpCall{"Called MCP: t", "out", false, 4}}, {McpCall{"Called MCP: t", "out", false, 4}}},
      {"mcp kept when it does not", {McpCall{"Called MCP: t", "a", false, 4}},
       {McpCall{"Called MCP: t", "b", true, 4}}, {McpCall{"Called MCP: t", "a", false, 4}}},
      {"terminal ran clears failures", {TerminalFailed{}}, {TerminalRan{"ls", "", "", false, 0}},
       {TerminalRan{"ls", "", "", false, 0}}},
      {"terminal ran clears failures even when it is dropped",
       {TerminalRan{"ls", "x", "", false, 1}, TerminalFailed{}}, {TerminalRan{"ls", "", "", false, 0}},
       {TerminalRan{"ls", "x", "", false, 1}}},
      {"browser tip takes the larger countdown", {BrowserTip{"✓ Browser wait", 0}}, {BrowserTip{"✓ Browser wait", 1}},
       {BrowserTip{"✓ Browser wait", 1}}},
      {"equal tips once", {Tip{"t"}}, {Tip{"t"}, Tip{"u"}}, {Tip{"t"}, Tip{"u"}}},
      {"repeated request keeps the larger count", {RepeatedRequest{3}}, {RepeatedRequest{2}}, {RepeatedRequest{3}}},
      {"repeated request grows", {RepeatedRequest{3}}, {RepeatedRequest{5}}, {RepeatedRequest{5}}},
      {"silent into an empty list", {}, {Silent{}}, {Silent{}}},
      {"silent into a non-empty list", {Tip{"t"}}, {Silent{}, TerminalFailed{}}, {Tip{"t"}}},
      {"terminal failed into an empty list", {}, {TerminalFailed{}}, {TerminalFailed{}}},
      {"silent then a tip", {}, {Silent{}, Tip{"t"}}, {Silent{}, Tip{"t"}}},
  };
  // Receipt order is part of the equality, so a row also fails when an entry is updated correctly
  // but moves to another position.
  for (const auto& c : cases) EXPECT_EQ(merged(c.target, c.incoming), c.expected) << c.name;
}

TEST(ReceiptRender, PerKindTable) {
  // Written with padding, backslashes and a leading slash on purpose: they must still match
  // "src/owned.rs" and "lib/a.rs" in the file dump row, which get the CURRENT VERSIONS note, while
  // other.rs stays bare.
  const OwnedPaths owned = {" \\src\\owned.rs ", "/lib/a.rs"};
  // Longer than the limit of 90 characters, so the quoted query is cut to 89 letters plus the
  // ellipsis.
  const std::string long_query(120, 'q');
  struct Case {
    ToolCollapsedReceipt receipt;
    std::string text;
  };
  // A display needs a countdown above 0 and text that is not blank: the brief shows at 1, but not
  // at 0, and two spaces at 4 add nothing. The address of a terminal run belongs to the headline
  // and shows even at 0. A background run drops both its output and its address. Kinds without
  // text of their own, such as Silent or QueryPaths, render as an empty string.
  const std::vector<Case> cases = {
      {Created{{"a", "b"}}, "✓ Created: a, b"},
      {Created{}, ""},
      {Edited{{"a"}}, "✓ Edited: a"},
      {ReadIntoCurrentVersions{{"/a"}}, "✓ Read into CURRENT VERSIONS: /a"},
      {FileDump{{"src/owned.rs", "lib/a.rs", "other.rs"}},
       "src/owned.rs (In CURRENT VERSIONS above), lib/a.rs (In CURRENT VERSIONS above), other.rs"},
      {FileDump{}, ""},
      {Researched{{"one"}, BRIEF, 0}, "✓ Researched: \"one\""},
      {Researched{{"one"}, BRIEF, 1}, "✓ Researched: \"one\"\n\nthe brief"},
      {Researched{{"one"}, "  ", 4}, "✓ Researched: \"one\""},
      {Researched{{long_query}, "", 0}, "✓ Researched: \"" + std::string(89, 'q') + "…\""},
      {Researched{{"a", "b"}, " x ", 2}, "✓ Researched: \"a\", \"b\"\n\nx"},
      {Researched{{}, BRIEF, 4}, ""},
      {QuorvexTip{12, "o.md", "", 4}, "✓ Quorvex: o.md · 12 files"},
      {QuorvexTip{std::nullopt, "o.md", "overview", 4}, "✓ Quorvex: o.md\n\noverview"},
      {McpCall{" Called MCP: t ", "", false, 4}, "✓ Called MCP: t"},
      {McpCall{"MCP failed: t", "why", true, 1}, "MCP failed: t\n\nwhy"},
      {TerminalRan{" npm run dev ", "out", " http://127.0.0.1:5173 ", false, 0},
       "✓ Ran: `npm run dev` | http://127.0.0.1:5173"},
      {TerminalRan{"make", "built", "", false, 2}, "✓ Ran: `make`\n\nbuilt"},
      {TerminalRan{"npm run dev", "out", "http://x", true, 4}, "background: `npm run dev`"},
      {TerminalRan{" ", "out", "", true, 4}, "background"},
      {BrowserTip{" ✓ Browser wait ", 0}, "✓ Browser wait"},
      {Tip{" t "}, "t"},
      {RepeatedRequest{3},
       "you called this 3x already with the same request. Nothing will change. Find another path."},
      {FileChecks{{{"a", "syntax", "", "", true}}}, ""},
      {Toolchains{{{"rust", "", "", "", platform::Json::array()}}}, ""},
      {QueryPaths{{"a"}}, ""},
      {Silent{}, ""},
      {TerminalFailed{}, ""},
  };
  // These rows have no name, so the printed receipt identifies the one that failed.
  for (const auto& c : cases) {
    EXPECT_EQ(render_collapsed_receipt(c.receipt, owned), c.text) << ::testing::PrintToString(c.receipt);
  }
}

TEST(ReceiptRender, ListsAndCallIds) {
  // Receipts that render to nothing must not leave separators behind: two silent kinds give an
  // empty string, and a Silent between two visible entries adds no blank line.
  EXPECT_EQ(render_collapsed_receipts({FileChecks{{{"a", "k", "", "", true}}}, Silent{}}, {}), "");
  EXPECT_EQ(render_collapsed_receipts({Created{{"a"}}, Silent{}, Tip{"t"}}, {}), "✓ Created: a\nt");

  ReceiptsByCall by_call = {
      {"c1", {Created{{"a"}}, Tip{"t"}}},
      {"c2", {Created{{"b", "a"}}, Tip{"t"}}},
      {"c3", {Silent{}}},
  };
  // The map is handed over as a non-const object, and merging changes lists in place. This copy
  // proves afterwards that the lists held per call were not altered by rendering.
  const ReceiptsByCall before = by_call;
  // The lists are merged in the order of the ids: [a] from c1 and [b,a] from c2 become "a, b", and
  // the tip t, present in both, appears once. The unknown id is skipped and the Silent of c3 adds
  // no line.
  EXPECT_EQ(render_tips_for_call_ids({"c1", "missing", "c2", "c3"}, by_call, {}), "✓ Created: a, b\nt");
  EXPECT_EQ(render_tips_for_call_ids({"missing"}, by_call, {}), "");
  EXPECT_EQ(by_call, before);
}

// Paths are compared after trimming, turning backslashes into slashes and removing leading
// slashes, but letter case still counts. A path that shrinks to nothing, like "/", does not match
// even itself.
TEST(ReceiptRender, OwnedPathsAndQuotes) {
  EXPECT_TRUE(path_in_owned_set("src/a.rs", {"  \\\\src\\a.rs"}));
  EXPECT_FALSE(path_in_owned_set("src/A.rs", {"src/a.rs"}));
  EXPECT_FALSE(path_in_owned_set("/", {"/"}));
  EXPECT_FALSE(path_in_owned_set("a", {}));
  // Each é takes two bytes in UTF-8, so 95 of them show that the limit counts characters: a byte
  // limit of 90 would cut far earlier than after 89 letters. Each query is shortened on its own,
  // which leaves "a" whole.
  auto accents = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "é";
    return s;
  };
  EXPECT_EQ(quote_queries({"a", accents(95)}), "\"a\", \"" + accents(89) + "…\"");
}

// What a re-mint does to the list between renders (the tool round's own
// spending lives with the round): every countdown lowered by one, never
// below 0.
void age_display_countdowns(ReceiptList& receipts) {
  for (auto& receipt : receipts) {
    std::visit(
        [](auto& r) {
          // The requires test is settled at compile time for each receipt kind, so kinds without a
          // countdown, such as Tip, compile to an empty visit and new kinds need no change here.
          if constexpr (requires { r.display_countdown; }) {
            if (r.display_countdown > 0) --r.display_countdown;
          }
        },
        receipt);
  }
}

TEST(ReceiptRender, DisplayCountdownOverATurn) {
  // The brief starts at 4 and the browser tip at 1, so their countdowns run out in different
  // rounds; Tip has none and shows throughout.
  ReceiptList call = {Researched{{"q"}, BRIEF, 4}, BrowserTip{"✓ Browser wait", 1}, Tip{"t"}};
  std::vector<std::string> shown;
  for (int remint = 0; remint < 6; ++remint) {
    // Rendering comes before ageing, so the six rounds see the brief at 4, 3, 2, 1, 0 and 0: four
    // with it and two without. Ageing first would lose one showing.
    shown.push_back(render_collapsed_receipts(call, {}));
    age_display_countdowns(call);
  }
  const std::string with = "✓ Researched: \"q\"\n\nthe brief\n✓ Browser wait\nt";
  const std::string without = "✓ Researched: \"q\"\n✓ Browser wait\nt";
  EXPECT_EQ(shown, (std::vector<std::string>{with, with, with, with, without, without}));
  // Six rounds take the tip from 1 to 0 and hold it there. Its line stays visible at 0, because
  // the countdown does not hide a headline.
  EXPECT_EQ(std::get<BrowserTip>(call[1]).display_countdown, 0);
  // The same research again brings the brief back.
  merge_collapsed_receipts(call, {Researched{{"q"}, BRIEF, 4}});
  // The fresh countdown of 4 beats the aged 0, and the entry is replaced in place, so the text
  // equals the first render down to the line order.
  EXPECT_EQ(render_collapsed_receipts(call, {}), with);
}

}  // namespace
}  // namespace house_tools::receipts
