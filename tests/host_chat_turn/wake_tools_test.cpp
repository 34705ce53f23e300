/*
 * Checks which tools a wake of the model is offered, given the stored preferences and the state of
 * the moment. A table runs pairs of preferences and flags through tools_on_this_wake and compares
 * the full ordered list of names. A second test reads preferences from JSON and checks which
 * values count and which fall back to defaults.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_chat_turn/turn_context/wake_tool_prefs.hpp"
#include "host_chat_turn/world/wake_tools.hpp"

namespace {

using host_chat_turn::turn_context::parse_wake_tool_prefs;
using host_chat_turn::turn_context::WakeToolPrefs;
using host_chat_turn::world::tools_on_this_wake;
using host_chat_turn::world::WakeFlags;
using Names = std::vector<std::string>;

// Turns on the folder, the seats and the MCP servers, and leaves the house switches at their
// defaults, which are on.
WakeToolPrefs everything_on() {
  WakeToolPrefs prefs;
  prefs.folder_bound = true;
  prefs.open_router_seat = true;
  prefs.quorvex_seat = true;
  prefs.browser_seat = true;
  prefs.mcp_servers_present = true;
  return prefs;
}

TEST(WakeTools, SeatingTable) {
  const WakeFlags all_flags{.files_seated = true, .terminal_live = true, .terminal_blocked = true,
                            .browser_tab = true, .page_webmcp = true};
  struct Case {
    std::string name;
    WakeToolPrefs prefs;
    WakeFlags flags;
    Names expected;
  };
  WakeToolPrefs empty_chat;  // no folder, no seats, default switches
  WakeToolPrefs no_snippets = everything_on();
  no_snippets.house_snippets = false;
  no_snippets.house_whiteboard = false;
  no_snippets.house_browser = false;
  WakeToolPrefs folder_only;
  folder_only.folder_bound = true;
  // Order is part of each expectation, and the orchestrated row has its own. Its positional flags
  // are those of all_flags plus the orchestrated one. The last row shows single flags at work: a
  // live terminal that is not blocked brings terminal_stop but no terminal_send, and without
  // seated files files_make_edits is absent. With the switches off, an open browser tab brings no
  // browser tools.
  const std::vector<Case> cases = {
      {"everything, human", everything_on(), all_flags,
       {"workspace_read_files", "workspace_query", "terminal_run", "terminal_send", "terminal_stop",
        "browser_inspect_page", "browser_interact", "browser_view", "browser_nav", "browser_webmcp",
        "research_codebase", "quorvex_analyze", "research_web", "files_create_new", "files_make_edits", "skill_use",
        "user_explain_with_whiteboard", "user_ask_question", "mcp_call", "user_snippets_stash",
        "user_snippets_search"}},
      {"everything, orchestrated", everything_on(), WakeFlags{true, false, true, true, true, true, true},
       {"terminal_run", "files_create_new", "workspace_read_files", "workspace_query", "terminal_send",
        "terminal_stop", "browser_inspect_page", "browser_interact", "browser_view", "browser_nav", "browser_webmcp",
        "files_make_edits"}},
      {"budget spent", everything_on(), WakeFlags{.orchestrated = true, .budget_spent = true}, {}},
      {"empty chat", empty_chat, WakeFlags{}, {"user_ask_question", "user_snippets_stash", "user_snippets_search"}},
      {"switches off", no_snippets, all_flags,
       {"workspace_read_files", "workspace_query", "terminal_run", "terminal_send", "terminal_stop",
        "research_codebase", "quorvex_analyze", "research_web", "files_create_new", "files_make_edits", "skill_use",
        "user_ask_question", "mcp_call"}},
      {"running terminal only", folder_only, WakeFlags{.terminal_live = true},
       {"workspace_read_files", "workspace_query", "terminal_run", "terminal_stop", "research_codebase",
        "files_create_new", "skill_use", "user_ask_question", "user_snippets_stash", "user_snippets_search"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tools_on_this_wake(c.prefs, c.flags), c.expected) << c.name;
}

TEST(WakeToolPrefsReader, OnlyBooleansCountAndBothKeyFormsRead) {
  // The string "false" is no boolean, so houseBrowser keeps its default of true, while the real
  // false under a snake_case key takes effect.
  const auto prefs = parse_wake_tool_prefs(platform::Json{
      {"wake_tool_prefs", {{"houseBrowser", "false"}, {"house_snippets", false}, {"hasOpenRouterKey", true}}}});
  EXPECT_TRUE(prefs.house_browser);
  EXPECT_FALSE(prefs.house_snippets);
  EXPECT_TRUE(prefs.has_open_router_key);
  // Input that is no object gives the defaults instead of an error.
  EXPECT_TRUE(parse_wake_tool_prefs(platform::Json("x")).house_whiteboard);
}

}  // namespace
