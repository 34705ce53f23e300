/*
 * Checks the functions that rewrite a tool wire in place between model calls: collapsing finished
 * rounds into short tips, evicting calls, rendering collapsed tips again, and ageing file bodies
 * out. The wire, the receipts by call id and the list of collapsed rounds describe the same calls,
 * so eviction has to take an id out of all three together. Collapse appends to that list, while
 * the remint tests start from one written by hand. The bool passed along separates user turns from
 * handoff turns, which treat file rounds differently.
 */
#include "host_chat_turn/tool_round/wire_upkeep.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "house_tools/inspect/file_hang.hpp"
#include "tool_round_fixture.hpp"

namespace host_chat_turn::tool_round {
namespace {

using namespace fixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The digits play the part of a bulky file body: searching a call's arguments for them afterwards
// shows whether the arguments were slimmed or left as the model wrote them.
const std::string FAT_ARGS = R"({"content":"0123456789","path":"a.txt"})";

TEST(WireCollapse, RoundsCollapseIntoTheirTipsByKind) {
  ToolWire wire = {
      fired({call("t1", "terminal_run", FAT_ARGS)}, "running"),
      answer("t1", "long terminal output"),
      fired({call("s1"), call("s2")}, ""),  // tips that render nothing, no text: gone
      answer("s1", "x"),
      answer("s2", "y"),
      fired({call("s3")}, "kept words"),  // renders nothing, but the message has text
      answer("s3", "z"),
      fired({call("q1", "workspace_query", R"({"query":"a"})")}),
      answer("q1", "full query result"),
      fired({call("u1")}),  // no tips at all: untouched
      answer("u1", "untipped"),
      llm::ChatMessage::bare("system", "a note"),
  };
  // u1 has no entry, which is not the same as having only Silent receipts. Without an entry the
  // round stays as it was. With only Silent the calls and their results go, and the assistant
  // message survives only if it has text of its own, as "kept words" does.
  ReceiptsByCall tips = {
      {"t1", {receipt::TerminalRan{"make", "", "", false, 0}}},
      {"s1", {receipt::Silent{}}},
      {"s2", {receipt::Silent{}}},
      {"s3", {receipt::Silent{}}},
      {"q1", {receipt::QueryPaths{{"/a.cpp"}}}},
  };
  // Filled by the call below with the ids of the rounds that count as collapsed. The s1/s2 and s3
  // rounds lose their calls altogether and u1 has no tips, so only t1 and q1 end up here.
  std::vector<CollapsedWireRound> collapsed;
  collapse_prior_tool_rounds_in_host_wire(wire, tips, {}, {}, collapsed, true);

  EXPECT_THAT(outline(wire), ElementsAre("assistant[t1]:running", "tool(t1):✓ Ran: `make`", "assistant:kept words",
                                         "assistant[q1]:", "tool(q1):full query result", "assistant[u1]:",
                                         "tool(u1):untipped", "system:a note"));
  // The tipped call's file body is gone from its arguments; the query keeps its own.
  EXPECT_EQ((*wire[0].tool_calls)[0].function.arguments.find("0123456789"), std::string::npos);
  // Index 3 is the query's assistant message only because earlier rounds shrank: t1 takes 0 and 1,
  // the s1/s2 round is gone, and "kept words" takes 2.
  EXPECT_EQ((*wire[3].tool_calls)[0].function.arguments, R"({"query":"a"})");
  EXPECT_EQ(collapsed, (std::vector<CollapsedWireRound>{{{"t1"}}, {{"q1"}}}));

  // A second pass finds every round already collapsed or untippable.
  const ToolWire before = wire;
  collapse_prior_tool_rounds_in_host_wire(wire, tips, {}, {}, collapsed, true);
  EXPECT_EQ(wire, before);
  EXPECT_EQ(collapsed.size(), 2u);
}

TEST(WireCollapse, FileRoundsStayWholeOnUserTurnsOnly) {
  const ToolWire original = {fired({call("e1", "workspace_edit_file", FAT_ARGS)}), answer("e1", "whole file body")};
  ReceiptsByCall tips = {{"e1", {receipt::Edited{{"a.txt"}}}}};

  ToolWire user_wire = original;
  std::vector<CollapsedWireRound> user_rounds;
  collapse_prior_tool_rounds_in_host_wire(user_wire, tips, {}, {}, user_rounds, true);
  EXPECT_EQ(user_wire, original);
  // The round is recorded although its messages did not change, so the collapsed list must not be
  // read as a list of shortened messages.
  EXPECT_EQ(user_rounds, (std::vector<CollapsedWireRound>{{{"e1"}}}));

  ToolWire handoff_wire = original;
  std::vector<CollapsedWireRound> handoff_rounds;
  collapse_prior_tool_rounds_in_host_wire(handoff_wire, tips, {}, {}, handoff_rounds, false);
  EXPECT_THAT(outline(handoff_wire), ElementsAre("assistant[e1]:", "tool(e1):✓ Edited: a.txt"));
  // Handoff turns keep the model's own arguments.
  EXPECT_EQ((*handoff_wire[0].tool_calls)[0].function.arguments, FAT_ARGS);
}

TEST(WireCollapse, CollapsedResultDropsItsSeatedFiles) {
  ToolWire wire = {fired({call("t1"), call("t2")}), answer("t1", "out").with_seated_fingerprints(Json{{"/a", "c_1"}})};
  ReceiptsByCall tips = {{"t1", {receipt::Tip{"did one"}}}, {"t2", {receipt::Tip{"did two"}}}};
  std::vector<CollapsedWireRound> collapsed;
  collapse_prior_tool_rounds_in_host_wire(wire, tips, {}, {}, collapsed, true);
  // t2 had no result message: it gets one carrying its tip.
  EXPECT_THAT(outline(wire), ElementsAre("assistant[t1,t2]:", "tool(t1):did one", "tool(t2):did two"));
  // The fingerprints go with the text they described. Left in place, they would still mark /a as
  // seated in a message that now holds only "did one".
  EXPECT_FALSE(wire[1].seated_fingerprints.has_value());
}

// Three shapes of eviction: b is one call of a pair, so its assistant message stays with a and the
// text "two"; c is the only call of its message, so the message goes along with its text; d has an
// answer but no call, and the answer still goes.
TEST(WireEviction, EvictedCallsLeaveTheWireTipsAndCollapsedRounds) {
  ToolWire wire = {
      fired({call("a"), call("b")}, "two"), answer("a", "A"), answer("b", "B"),
      fired({call("c")}, "text goes too"), answer("c", "C"),
      answer("d", "stray"),
      llm::ChatMessage::bare("system", "note"),
  };
  ReceiptsByCall tips = {{"a", {receipt::Tip{"a"}}}, {"b", {receipt::Tip{"b"}}}, {"c", {receipt::Tip{"c"}}}};
  std::vector<CollapsedWireRound> collapsed = {{{"a", "b"}}, {{"c"}}};
  evict_wire_rounds_by_call_ids(wire, tips, collapsed, {"b", "c", "d"});
  EXPECT_THAT(outline(wire), ElementsAre("assistant[a]:two", "tool(a):A", "system:note"));
  EXPECT_EQ(tips.size(), 1u);
  EXPECT_EQ(collapsed, (std::vector<CollapsedWireRound>{{{"a"}}}));

  const ToolWire before = wire;
  evict_wire_rounds_by_call_ids(wire, tips, collapsed, {});
  EXPECT_EQ(wire, before);
}

TEST(WireEviction, SuccessfulQuerySupersedesEarlierQueries) {
  ToolWire wire = {fired({call("q1", "workspace_query")}), answer("q1", "old matches"), fired({call("t1")}),
                   answer("t1", "ran")};
  ReceiptsByCall tips = {{"q1", {receipt::QueryPaths{{"/a"}}}}, {"t1", {receipt::Tip{"ran"}}}};
  std::vector<CollapsedWireRound> collapsed;
  const RoundServices services{fixture::families()};

  const Json failed_query = {{"results", {{{"wireKind", "query"}, {"error", "index missing"}}}}};
  evict_superseded_wire_rounds(failed_query, wire, tips, collapsed, {}, std::nullopt, true, services);
  EXPECT_EQ(wire.size(), 4u);

  // A blank error counts as no error, so the single space must not stop this query from
  // superseding q1.
  const Json fresh_query = {{"results", {{{"wireKind", "query"}, {"error", " "}}}}};
  evict_superseded_wire_rounds(fresh_query, wire, tips, collapsed, {}, std::nullopt, true, services);
  EXPECT_THAT(outline(wire), ElementsAre("assistant[t1]:", "tool(t1):ran"));
}

TEST(WireEviction, SupersededReadsAreStubbedOnChatTurnsAndEvictedOnHandOffs) {
  const RoundServices services{fixture::families()};
  for (const bool user_turn : {true, false}) {
    ToolWire wire = {fired({call("r1", "workspace_read_files")}), answer("r1", file_section("/a"))};
    ReceiptsByCall tips = {{"r1", {receipt::ReadIntoCurrentVersions{{"/a"}}}}};
    std::vector<CollapsedWireRound> collapsed;

    evict_superseded_wire_rounds(Json::object(), wire, tips, collapsed, {}, std::nullopt, user_turn, services);
    ASSERT_EQ(wire.size(), 2u) << "nothing superseded, nothing changes";
    EXPECT_EQ(wire[1].content, file_section("/a"));

    evict_superseded_wire_rounds(Json::object(), wire, tips, collapsed, {"/a"}, std::nullopt, user_turn, services);
    if (user_turn) {
      ASSERT_EQ(wire.size(), 2u);
      EXPECT_NE(wire[1].content.find(house_tools::inspect::SUPERSEDED_BODY), std::string::npos) << wire[1].content;
    } else {
      EXPECT_THAT(wire, IsEmpty());
    }
  }
}

// Rendering comes before counting down. m1 starts at 1, so the first build shows the display and
// leaves 0, and the second build omits it and stays at 0. Counting first would mean the display
// never appeared.
TEST(WireRemint, CountdownsRunDownOncePerBuildAfterRendering) {
  ToolWire wire = {fired({call("m1", "mcp_call"), call("bg"), call("q1")}), answer("m1", "raw"),
                   answer("m1", "raw again"), answer("bg", "raw"), answer("q1", "matches")};
  ReceiptsByCall tips = {
      {"m1", {receipt::McpCall{"Called MCP: x", "the display", false, 1}}},
      {"bg", {receipt::TerminalRan{"serve", "", "", true, 3}}},
      {"q1", {receipt::QueryPaths{{"/a"}}}},
  };
  std::vector<CollapsedWireRound> collapsed = {{{"m1", "bg", "q1"}}};

  remint_collapsed_wire_tips(wire, tips, {}, {}, collapsed, true);
  EXPECT_EQ(wire[1].content, "✓ Called MCP: x\n\nthe display");
  EXPECT_EQ(wire[2].content, wire[1].content);
  EXPECT_EQ(wire[3].content, "background: `serve`");
  EXPECT_EQ(wire[4].content, "matches");
  // Two messages carry m1, but its countdown fell once; a background command keeps its own.
  EXPECT_EQ(std::get<receipt::McpCall>(tips["m1"][0]).display_countdown, 0);
  EXPECT_EQ(std::get<receipt::TerminalRan>(tips["bg"][0]).display_countdown, 3);

  remint_collapsed_wire_tips(wire, tips, {}, {}, collapsed, true);
  EXPECT_EQ(wire[1].content, "✓ Called MCP: x");
  EXPECT_EQ(std::get<receipt::McpCall>(tips["m1"][0]).display_countdown, 0);
}

// b2 starts at 0 and is evicted in the first build. b1 starts at 1, is rendered once and reaches
// 0. s1 has only a Silent receipt: in a round already collapsed that leaves the result text alone,
// whereas a first collapse would have removed it.
TEST(WireRemint, SpentBrowserCallsAreEvictedAndBlankTipsLeaveResults) {
  ToolWire wire = {fired({call("b1", "browser_click"), call("b2", "browser_click"), call("s1")}),
                   answer("b1", "clicked"), answer("b2", "clicked too"), answer("s1", "own text")};
  ReceiptsByCall tips = {
      {"b1", {receipt::BrowserTip{"Clicked #go", 1}, receipt::Silent{}}},
      {"b2", {receipt::BrowserTip{"Clicked #stop", 0}, receipt::Silent{}}},
      {"s1", {receipt::Silent{}}},
  };
  std::vector<CollapsedWireRound> collapsed = {{{"b1", "b2", "s1"}}};
  remint_collapsed_wire_tips(wire, tips, {}, {}, collapsed, true);
  EXPECT_THAT(outline(wire), ElementsAre("assistant[b1,s1]:", "tool(b1):Clicked #go", "tool(s1):own text"));
  EXPECT_FALSE(tips.contains("b2"));
  // b1 is spent now and goes at the next build.
  remint_collapsed_wire_tips(wire, tips, {}, {}, collapsed, true);
  EXPECT_THAT(outline(wire), ElementsAre("assistant[s1]:", "tool(s1):own text"));
}

// A new or touched path is set to 2, and a hanging path that was not touched then loses one;
// reaching zero drops it. So a new untouched hang ends at 1, and one already at 1 goes to 0 and is
// returned as dropped.
TEST(FileHangAges, AgeingTable) {
  struct Case {
    std::string name;
    FileHangAges ages;
    PathList hanging, touched;
    PathList dropped;
    FileHangAges after;
  };
  const std::vector<Case> cases = {
      {"a new hang starts fresh and loses one", {}, {"/a"}, {}, {}, {{"/a", 1}}},
      {"an untouched hang at one is dropped", {{"/a", 1}}, {"/a"}, {}, {"/a"}, {}},
      {"a touch renews", {{"/a", 1}}, {"/a"}, {"/a"}, {}, {{"/a", 2}}},
      {"a path neither hanging nor touched leaves", {{"/gone", 2}}, {}, {}, {}, {}},
      {"a touched path that does not hang stays fresh", {}, {}, {"/b"}, {}, {{"/b", 2}}},
      {"a low age that no longer hangs leaves quietly", {{"/a", 0}}, {}, {"/x"}, {}, {{"/x", 2}}},
  };
  // Copied, not referenced: the call rewrites c.ages, and the table is const.
  for (auto c : cases) {
    EXPECT_EQ(age_untouched_file_hangs(c.ages, c.hanging, c.touched), c.dropped) << c.name;
    EXPECT_EQ(c.ages, c.after) << c.name;
  }
}

// The first edit round starts /a.txt at 2 and takes it to 1; the second takes it to 0, and only
// then does the function return true. The query-only round and the handoff call must not count, or
// the body would go too early.
TEST(FileHangAges, UntouchedBodyGoesAtTheSecondFileChangingRound) {
  const RoundServices services{fixture::families()};
  FileHangAges ages;
  const std::optional<Json> no_deposit;
  // The same body also sits in the context, outside the tables, so the drop has to reach both
  // places: the text here is rewritten, while the wire's read round is removed.
  ToolWire context = {answer("c0", file_section("/a.txt")).with_seated_fingerprints(Json{{"/a.txt", "c_1"}})};
  WireTables tables;
  tables.wire = {fired({call("r1", "workspace_read_files")}),
                 answer("r1", file_section("/a.txt")).with_seated_fingerprints(Json{{"/a.txt", "c_1"}})};
  tables.receipts_by_call = {{"r1", {receipt::ReadIntoCurrentVersions{{"/a.txt"}}}}};

  const Json edit = {{"results",
                      {{{"wireKind", "mutation"},
                        {"completedChanges", {{{"kind", "edit"}, {"path", "b.txt"}, {"old_content", "x"},
                                               {"new_content", "y"}}}}}}}};
  const Json query_only = {{"results", {{{"wireKind", "query"}}}}};
  // Refers to ages and context rather than copying them, so one object serves all four calls and
  // the effects show in the locals.
  FileHangInputs turn{ages, no_deposit, context};

  EXPECT_FALSE(apply_path_a_file_hang_age(turn, query_only, tables, true, services));
  EXPECT_TRUE(ages.empty());
  EXPECT_FALSE(apply_path_a_file_hang_age(turn, edit, tables, true, services));
  EXPECT_EQ(ages.at("/a.txt"), 1);
  EXPECT_FALSE(apply_path_a_file_hang_age(turn, edit, tables, false, services)) << "handoff turns never age";
  EXPECT_TRUE(apply_path_a_file_hang_age(turn, edit, tables, true, services));
  EXPECT_EQ(context[0].content.find("/a.txt"), std::string::npos) << context[0].content;
  EXPECT_THAT(tables.wire, IsEmpty());
}

}  // namespace
}  // namespace host_chat_turn::tool_round
