// The style package, the salience query, the sealed decision and its
// mapping onto the orchestrator's recon decision.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/json.hpp"
#include "tavrin_mise/recon_map/recon_map.hpp"
#include "tavrin_mise/world_recon/keeper_records.hpp"
#include "tavrin_mise/world_recon/style.hpp"

namespace {

using namespace tavrin_mise::world_recon;
using Texts = std::vector<std::string>;

// Checks the steps that turn the keepers' answers into a style package, a salience query and a
// sealed decision, and then map that decision onto the orchestrator's recon decision. They work on
// plain values, so no server or session is needed. The list rule tested first comes back in the
// later steps: entries are trimmed, blanks and repeats are dropped, the first spelling wins and
// the list stops at its cap. The later tests pin the order and wording of the text and JSON made
// from those records.
TEST(MiseStyle, CapListCleansAndStopsAtTheCap) {
  struct Case {
    Texts in;
    std::size_t cap;
    Texts out;
  };
  // In the first case "  A  " is trimmed to "A", "a" is a repeat of it, the empty entry is dropped
  // and "b" fills the cap of 2, so "c" is not taken. Blanks and repeats therefore do not use up
  // the cap.
  const std::vector<Case> cases = {
      {{"  A  ", "a", "", "b", "c"}, 2, {"A", "b"}},
      {{"\xC3\x89", "\xC3\xA9"}, 5, {"\xC3\x89", "\xC3\xA9"}},   // not ASCII: two keys
      {{"\xC3\x84" "B", "\xC3\x84" "b"}, 5, {"\xC3\x84" "B"}},    // ASCII letters fold
      {{"\xE2\x80\x83x\xC2\xA0", "X"}, 5, {"x"}},                  // Unicode white space trimmed
      {{"a", "b"}, 0, {}},
      {{" ", "\t"}, 3, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cap_list(c.in, c.cap), c.out);
  }
}

TEST(MiseStyle, StylePackageCapsTrimsAndDropsTropesWithoutAScreen) {
  Keeper1Out keeper;
  // Thirty entries against a cap of 24 leave "truth 0" to "truth 23".
  for (int i = 0; i < 30; ++i) keeper.what_should_be_true.push_back("truth " + std::to_string(i));
  keeper.has_ui_surface = true;
  keeper.walk_away_with = "  a timer ";
  keeper.must_do = "\nstart\n";
  keeper.can_stop_them = " ";
  std::vector<DesignTropeEntry> tropes;
  // Repeats are judged by the trimmed name alone: "glow" is dropped although its reason differs,
  // and the blank name goes too. "Glow" then takes the first of 12 places and "trope 0" to "trope
  // 10" the other eleven.
  tropes.push_back({" Glow ", " cheap "});
  tropes.push_back({"glow", "again"});
  tropes.push_back({"   ", "blank"});
  for (int i = 0; i < 15; ++i) tropes.push_back({"trope " + std::to_string(i), ""});

  const StyleRecon style = style_from_keepers(keeper, tropes);
  ASSERT_EQ(style.what_should_be_true.size(), 24u);
  EXPECT_EQ(style.what_should_be_true.front(), "truth 0");
  EXPECT_EQ(style.what_should_be_true.back(), "truth 23");
  ASSERT_EQ(style.design_tropes.size(), 12u);
  EXPECT_EQ(style.design_tropes[0], (DesignTropeEntry{"Glow", "cheap"}));
  EXPECT_EQ(style.design_tropes[1].trope, "trope 0");
  EXPECT_EQ(style.design_tropes[11].trope, "trope 10");
  EXPECT_EQ(style.walk_away_with, "a timer");
  EXPECT_EQ(style.must_do, "start");
  EXPECT_EQ(style.can_stop_them, "");

  // Without a screen the tropes are left out even though the same list is passed in. With a screen
  // but no trope answer, the result is an empty list and not an error.
  keeper.has_ui_surface = false;
  EXPECT_TRUE(style_from_keepers(keeper, tropes).design_tropes.empty());
  keeper.has_ui_surface = true;
  EXPECT_TRUE(style_from_keepers(keeper, std::nullopt).design_tropes.empty());
}

TEST(MiseStyle, SalienceQueryLines) {
  EXPECT_EQ(salience_query_from_keepers("Build a timer", {"starts at zero"}, {}, {}, {}, false, "", {}, " ",
                                        "no network"),
            "Build a timer\nstarts at zero\nno network");
  // The lines do not follow the argument order: "f4" joins "f1" near the top, and the trope name
  // "t1" comes after "must" and "stop", without its reason. The mock flag with a blank reason adds
  // the general seed sentence as the last line.
  EXPECT_EQ(salience_query_from_keepers(" task ", {"f1", " "}, {{" t1 ", "why"}, {"", "x"}}, {"s1"}, {"t3"}, true, " ",
                                        {"f4"}, "must", "stop"),
            "task\nf1\nf4\ns1\nt3\nmust\nstop\nt1\nmock seed data required for first view");
  // A reason that is not blank is trimmed and quoted in place of the general sentence. The empty
  // task leaves no empty line in front.
  EXPECT_EQ(salience_query_from_keepers("", {}, {}, {}, {}, true, " seed ", {}, "", ""), "mock seed required: seed");
  EXPECT_EQ(salience_query_from_keepers(" ", {}, {}, {}, {}, false, "", {}, "", ""), "");
}

TEST(MiseStyle, SealTable) {
  struct Case {
    const char* label;
    bool had_sources;
    Texts questions;
    Texts web;
    Texts paths;
    Texts want_blocking;
    Texts want_web;
    Texts want_paths;
    Texts want_questions;
  };
  // Ten paths, two more than the eight a sealed decision keeps.
  Texts ten_paths;
  for (int i = 0; i < 10; ++i) ten_paths.push_back("src/f" + std::to_string(i));
  // In "sources" the blocking list is the questions followed by the web queries, with "q2" kept
  // once. In "empty workspace" questions and paths are dropped, so only the web query blocks. In
  // "caps" the lists are cut before they are joined: 5 questions and 6 queries give 11 blocking
  // entries.
  const std::vector<Case> cases = {
      {"sources", true, {"Q1", "q2"}, {"q2", "Q3"}, {"a", "A", " b "}, {"Q1", "q2", "Q3"}, {"q2", "Q3"}, {"a", "b"},
       {"Q1", "q2"}},
      {"empty workspace", false, {"Q1"}, {"w"}, {"a"}, {"w"}, {"w"}, {}, {}},
      {"caps", true, {"1", "2", "3", "4", "5", "6"}, {"a", "b", "c", "d", "e", "f", "g"}, ten_paths,
       {"1", "2", "3", "4", "5", "a", "b", "c", "d", "e", "f"}, {"a", "b", "c", "d", "e", "f"},
       Texts(ten_paths.begin(), ten_paths.begin() + 8), {"1", "2", "3", "4", "5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const WorldReconDecision d =
        seal_from_step1({"t"}, true, "w", "m", "c", {{"tr", "wb"}}, c.questions, c.web, true, "reason", {"in"},
                        c.paths, c.had_sources);
    EXPECT_EQ(d.building_new_in_empty_repo, !c.had_sources);
    // Only the empty-repository flag follows had_sources. Sealing leaves the other two flags false
    // even when sources exist.
    EXPECT_FALSE(d.building_new_in_existing_repo);
    EXPECT_FALSE(d.modifying_existing);
    EXPECT_EQ(d.framework, "none");
    EXPECT_EQ(d.blocking_questions, c.want_blocking);
    EXPECT_EQ(d.web_queries, c.want_web);
    EXPECT_EQ(d.paths_to_read, c.want_paths);
    EXPECT_EQ(d.codebase_understanding_queries, c.want_questions);
    EXPECT_EQ(d.minimum_inputs_or_data, Texts{"in"});
    EXPECT_TRUE(d.mock_needed);
    EXPECT_EQ(d.mock_needed_reason, "reason");
  }
}

TEST(MiseStyle, DecisionJsonHasEveryKeyInOrder) {
  // The decision is sealed from almost empty input, so the key list also shows that empty fields
  // are written out and not skipped.
  const WorldReconDecision d = seal_from_step1({}, false, "", "", "", {{"t", "w"}}, {}, {}, false, "", {}, {}, false);
  const platform::OrderedJson json = d.to_ordered_json();
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (Texts{"buildingNewInEmptyRepo", "buildingNewInExistingRepo", "modifyingExisting", "framework",
                         "frameworkRootPath", "pathsToRead", "searchRepoForStrings", "webQueries", "whatShouldBeTrue",
                         "hasUiSurface", "walkAwayWith", "mustDo", "canStopThem", "designTropes", "blockingQuestions",
                         "mockNeeded", "mockNeededReason", "minimumInputsOrData", "minimumExternalSystems",
                         "codebaseUnderstandingQueries"}));
  EXPECT_EQ(platform::dump_compact(json["designTropes"]), R"([{"trope":"t","whyBad":"w"}])");
}

TEST(MiseStyle, ResponsibilitiesText) {
  WorldReconDecision d;
  EXPECT_EQ(d.responsibilities_map_text(), "");
  // This rendering does not filter: the blank entry still gets its bullet, which is why the text
  // ends in a dash and a space. An empty list gives no heading at all.
  d.what_should_be_true = {"x", ""};
  EXPECT_EQ(d.responsibilities_map_text(), "What should be true when this is done:\n- x\n- ");
}

TEST(MiseStyle, ReconDecisionFromWorld) {
  WorldReconDecision d;
  // The lists are filled directly and not through sealing, so the caps and the folding of "s" and
  // "S" seen below are applied by the mapping itself: 10 paths become 8, and 7 queries become 6.
  for (int i = 0; i < 10; ++i) d.paths_to_read.push_back("p" + std::to_string(i));
  d.web_queries = {"1", "2", "3", "4", "5", "6", "7"};
  d.search_repo_for_strings = {"s", "S"};
  d.building_new_in_empty_repo = false;
  d.modifying_existing = true;
  const tavrin::prep::ReconDecision recon = tavrin_mise::recon_map::recon_decision_from_world(d);
  EXPECT_EQ(recon.requested_paths, Texts(d.paths_to_read.begin(), d.paths_to_read.begin() + 8));
  EXPECT_EQ(recon.requested_web_queries.size(), 6u);
  EXPECT_EQ(recon.search_strings, Texts{"s"});
  EXPECT_EQ(recon.framework, "none");
  EXPECT_TRUE(recon.modifying_existing);
  EXPECT_FALSE(recon.building_new_in_empty_repo);
  // The orchestrator reads "none" as no framework to install.
  EXPECT_FALSE(recon.framework_choice().has_value());
}

TEST(MiseStyle, KeeperSchemasAndUserBlock) {
  EXPECT_EQ(keeper1_schema()["required"],
            platform::Json::parse(R"(["whatShouldBeTrue","hasUiSurface","walkAwayWith","mustDo","canStopThem"])"));
  // The 31 characters run from the opening brace to the quote that starts the second key, which
  // pins additionalProperties as the first key of the dumped schema.
  EXPECT_EQ(platform::dump_compact(keeper1_schema()).substr(0, 31), R"({"additionalProperties":false,")");
  const platform::Json items = keeper4_schema()["properties"]["designTropesToAvoid"]["items"];
  EXPECT_EQ(items["required"], platform::Json::parse(R"(["trope","whyBad"])"));
  EXPECT_EQ(items["additionalProperties"], false);
  EXPECT_EQ(task_user_block("P", "task", "(none)"), "P\n\nRAW TASK:\ntask\n\nNOTES:\n(none)");
}

}  // namespace
