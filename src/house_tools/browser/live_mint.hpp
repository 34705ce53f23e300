#pragma once

// The live browser section: while a chat has a working tab, each wake
// carries the page's structure with live [e#] refs, its WebMCP tools and the
// chat's last browser steps. A wake whose steps are unchanged reuses the
// last capture without any browser traffic.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace house_tools::browser_tool {

// The section text for `lane`, or none (no browser, no tab, a tab that has
// gone, a failed capture). Never fails.
std::optional<std::string> mint_browser_live_world_for(std::string_view lane);

// The turn loop's upkeep of the chat's tab: call names of one round in call
// order; a browser call resets the idle count and any other may release the
// tab. Returns whether the round used the browser.
bool note_round_browser_calls(std::string_view lane, const std::vector<std::string>& call_names);
// At the turn's end: the tab goes after the second turn in a row that left
// it untouched.
void release_tab_at_turn_end(std::string_view lane, bool browser_touched);

}  // namespace house_tools::browser_tool
