/*
 * Works out the names of the tools offered to the model on a wake. Each catalogue row is put to
 * one rule function, which weighs the preferences against the facts of the moment, and the names
 * that pass keep the catalogue's order. An orchestrated turn then has its list filtered and
 * reordered. No state is kept between calls.
 */
#include "host_chat_turn/world/wake_tools.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "house_tools/wire/catalogue.hpp"

namespace host_chat_turn::world {

namespace {

constexpr std::array<std::string_view, 10> TAVRIN_HIDDEN = {
    "user_explain_with_whiteboard", "user_ask_question", "ostrel.css_cleanup", "mcp_call", "research_codebase",
    "quorvex_analyze",              "skill_use",         "skill_search",       "user_snippets_stash",
    "user_snippets_search"};
constexpr std::array<std::string_view, 2> TAVRIN_FRONT = {"terminal_run", "files_create_new"};

// A catalogue tool is offered only when a line here names it, so a new one stays hidden until it
// gets its own rule.
bool seated(std::string_view name, const turn_context::WakeToolPrefs& p, const WakeFlags& f) {
  const bool human = !f.orchestrated;
  const bool browser = f.browser_tab && p.house_browser && p.browser_seat;
  if (name == "workspace_read_files" || name == "workspace_query" || name == "terminal_run" ||
      name == "files_create_new") {
    return p.folder_bound;
  }
  if (name == "terminal_send") return p.folder_bound && f.terminal_blocked;
  if (name == "terminal_stop") return p.folder_bound && f.terminal_live;
  // Inspecting a page does not need an open tab; the tools in the next rule do, because `browser`
  // also requires f.browser_tab.
  if (name == "browser_inspect_page") return p.browser_seat && p.house_browser;
  if (name == "browser_interact" || name == "browser_view" || name == "browser_nav") return browser;
  if (name == "browser_webmcp") return browser && f.page_webmcp;
  if (name == "research_codebase") return p.folder_bound && human;
  if (name == "quorvex_analyze") return p.folder_bound && p.quorvex_seat && human;
  if (name == "research_web") return p.open_router_seat && human;
  if (name == "files_make_edits") return p.folder_bound && f.files_seated;
  if (name == "user_explain_with_whiteboard") return p.open_router_seat && p.house_whiteboard && human;
  if (name == "user_ask_question") return human;
  if (name == "mcp_call") return p.mcp_servers_present && human;
  if (name == "user_snippets_stash" || name == "user_snippets_search") return p.house_snippets && human;
  // Skills are read from the chat's folders, and the dispatcher refuses the
  // call without one; an orchestrated turn brings its own instructions.
  if (name == "skill_use") return p.folder_bound && human;
  // files_prepend_or_append_to_exact_match_text and anything the rules do
  // not name stay off the wire.
  return false;
}

// Works on names that have already passed `seated`, so it can drop or move a tool but not add one.
// For example, workspace_read_files, files_create_new, terminal_run becomes terminal_run,
// files_create_new, workspace_read_files: TAVRIN_FRONT sets the order of the head, and the rest
// keep theirs.
void apply_tavrin_lens(std::vector<std::string>& names) {
  std::erase_if(names, [](const std::string& name) {
    return std::find(TAVRIN_HIDDEN.begin(), TAVRIN_HIDDEN.end(), name) != TAVRIN_HIDDEN.end();
  });
  std::vector<std::string> front;
  for (std::string_view wanted : TAVRIN_FRONT) {
    auto it = std::find(names.begin(), names.end(), wanted);
    if (it != names.end()) {
      front.push_back(std::move(*it));
      // The string is moved out before its slot goes. The erase invalidates `it`, so the next
      // wanted name is searched for afresh.
      names.erase(it);
    }
  }
  names.insert(names.begin(), std::make_move_iterator(front.begin()), std::make_move_iterator(front.end()));
}

}  // namespace

std::vector<std::string> tools_on_this_wake(const turn_context::WakeToolPrefs& prefs, const WakeFlags& flags) {
  std::vector<std::string> names;
  // A spent budget gives an empty list, whatever the preferences say.
  if (flags.budget_spent) return names;
  for (const auto& row : house_tools::wire::catalogue()) {
    if (seated(row.name, prefs, flags)) names.emplace_back(row.name);
  }
  if (flags.orchestrated) apply_tavrin_lens(names);
  return names;
}

}  // namespace host_chat_turn::world
