/*
 * Pins the table of house tools and the functions that turn other spellings into its row names.
 * Catalogue rows hold canonical names and aliases: lookup accepts a canonical name only, while
 * transport_to_house trims, turns dots into underscores and then tries aliases. The browser test
 * and the persisted-name reader accept aliases too. Card labels and wire kinds are checked
 * separately, since they start from a ToolKind and not from a name.
 */
#include "house_tools/wire/catalogue.hpp"

#include <gtest/gtest.h>

#include <set>

namespace house_tools::wire {
namespace {

// Position matters here: row i must carry the name at order[i], so a row inserted in the middle
// fails for the rows after it as well. Collecting the aliases in one set catches an alias claimed
// by two rows, because the second insert returns false.
TEST(Catalogue, TwentyTwoRowsWithUniqueNamesAndAliasesThatNameNoRow) {
  const auto rows = catalogue();
  // Has to be fatal: the loop below indexes order by the catalogue's size, and a 23rd row would
  // read past its 22 names.
  ASSERT_EQ(rows.size(), 22u);
  const std::vector<std::string_view> order = {
      "workspace_read_files", "workspace_query", "terminal_run", "terminal_send", "terminal_stop",
      "browser_inspect_page", "browser_interact", "browser_view", "browser_nav", "browser_webmcp",
      "research_codebase", "quorvex_analyze", "research_web", "files_create_new", "files_make_edits",
      "files_prepend_or_append_to_exact_match_text", "skill_use", "user_explain_with_whiteboard",
      "user_ask_question", "mcp_call", "user_snippets_stash", "user_snippets_search"};
  std::set<std::string_view> aliases;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].name, order[i]);
    for (auto alias : rows[i].aliases) {
      EXPECT_TRUE(aliases.insert(alias).second) << alias;
      // An alias equal to a row name would be ambiguous, so the exact lookup has to miss for each
      // alias.
      EXPECT_EQ(lookup(alias), nullptr) << alias;
    }
  }
  EXPECT_EQ(lookup("workspace_query")->description,
            "Rank workspace files for natural keywords (names, symbols, path stems, concerns).\n"
            "Returns a short BEST MATCHES path list. Prefer LIKELY RELEVANT paths when they already cover the hunt.\n"
            "Use workspace_read_files to load file bodies.");
  EXPECT_EQ(lookup("files_make_edits")->description,
            "Apply exact-text edit triples to workspace files, applied in order. Use the smallest unique span to "
            "change. Use \"\" replacement to delete the matched span. Optional previous_file_reads_no_longer_needed "
            "lists prior read paths this edit makes unnecessary — those FILE seats drop on the rewake.");
}

TEST(Catalogue, TransportNamesResolveByExactNameDotsThenAliases) {
  struct Case {
    std::string name;
    std::optional<std::string> house;
  };
  // "\tskill.use\n" is trimmed to "skill.use" and then read as "skill_use". Letter case is kept,
  // so "READ_FILE" misses although "read_file" is an alias. Blank and unknown names give nullopt,
  // not an empty string.
  const std::vector<Case> cases = {
      {"terminal_run", "terminal_run"},
      {"  terminal_run \n", "terminal_run"},
      {"\tskill.use\n", "skill_use"},
      {"mcp.call", "mcp_call"},
      {"workspace.query", "workspace_query"},
      {"deduzuzu.find_files", "workspace_query"},
      {"user.snippets.stash", "user_snippets_stash"},
      {"UserTools_snippets_stash", "user_snippets_stash"},
      {"UserTools.snippets.stash", "user_snippets_stash"},
      {"read_file", "workspace_read_files"},
      {"navigate", "browser_inspect_page"},
      {"micro_mutation.replace_full_file", "files_make_edits"},
      {"READ_FILE", std::nullopt},
      {"Terminal_Run", std::nullopt},
      {"swissarmyknife", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(transport_to_house(c.name), c.house) << c.name;
  // Unlike transport_to_house, lookup forgives neither a dot nor a leading blank, so a raw
  // transport name has to be resolved before it is looked up.
  EXPECT_EQ(lookup("workspace.query"), nullptr);
  EXPECT_EQ(lookup(" terminal_run"), nullptr);
}

TEST(Catalogue, BrowserTestAndPersistedForms) {
  // "navigate" counts as a browser name because it resolves to browser_inspect_page.
  EXPECT_TRUE(is_browser_house_name("navigate"));
  EXPECT_TRUE(is_browser_house_name("browser.webmcp"));
  EXPECT_FALSE(is_browser_house_name("mcp_call"));
  EXPECT_FALSE(is_browser_house_name("nothing"));
  EXPECT_EQ(persist_alias_to_house(" inspect_file "), "workspace_read_files");
  // A name that resolves to nothing comes back trimmed instead of being dropped, so a persisted
  // name outside the catalogue survives reading.
  EXPECT_EQ(persist_alias_to_house(" my_tool "), "my_tool");
  EXPECT_EQ(persist_alias_to_house("   "), "");
}

TEST(Catalogue, CardLabels) {
  // The count is shown from 2 upwards, so 0 and 1 give the same label. The browser label ignores
  // its count.
  EXPECT_EQ(running_label(ToolKind::WebResearch, 0), "Web search");
  EXPECT_EQ(running_label(ToolKind::WebResearch, 1), "Web search");
  EXPECT_EQ(running_label(ToolKind::WebResearch, 3), "Web search · 3");
  EXPECT_EQ(running_label(ToolKind::CodebaseResearch, 2), "Workspace research · 2");
  EXPECT_EQ(running_label(ToolKind::Browser, 5), "Agent Browser");
  EXPECT_EQ(running_label(ToolKind::Unresolved, 0), "Working");
  EXPECT_EQ(done_label(ToolKind::QuorvexAnalyze), "Quorvex complete");
  EXPECT_EQ(done_label(ToolKind::AskQuestion), "Answered Question");
  // The error text is trimmed and compared without regard to case, but only the spelling with two
  // l's means stopped; "canceled" on the next line is an ordinary failure.
  EXPECT_EQ(error_label(ToolKind::WorkspaceQuery, "  Cancelled "), "Search stopped");
  EXPECT_EQ(error_label(ToolKind::WorkspaceQuery, "canceled"), "Search failed");
  EXPECT_EQ(error_label(ToolKind::WebResearch, "cancelled"), "Web Search stopped");
  EXPECT_EQ(error_label(ToolKind::CodebaseResearch, "error"), "Research failed");
  EXPECT_EQ(error_label(ToolKind::Unresolved, "boom"), "Failed");
}

TEST(Catalogue, WireKindsReadBackAsKindsWithBothAnalysisSpellings) {
  // Walks ToolKind by its numeric values 0 to 13, so the bound has to grow when a kind is added
  // after them.
  for (std::uint8_t k = 0; k < 14; ++k) {
    const auto kind = static_cast<ToolKind>(k);
    EXPECT_EQ(kind_for_wire_kind(card_wire_kind(kind)), kind) << card_wire_kind(kind);
  }
  EXPECT_EQ(card_wire_kind(ToolKind::QuorvexAnalyze), "quorvex");
  // "observer" is accepted on reading only; the same kind is written as "quorvex". Matching is
  // case-sensitive, and an unknown spelling falls back to Unresolved.
  EXPECT_EQ(kind_for_wire_kind("observer"), ToolKind::QuorvexAnalyze);
  EXPECT_EQ(kind_for_wire_kind("quorvex"), ToolKind::QuorvexAnalyze);
  EXPECT_EQ(kind_for_wire_kind("reject"), ToolKind::Unresolved);
  EXPECT_EQ(kind_for_wire_kind("Observer"), ToolKind::Unresolved);
}

}  // namespace
}  // namespace house_tools::wire
