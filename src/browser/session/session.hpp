#pragma once

// The browser session: one working tab per lane (a chat's thread id), the
// lane's recent steps, the element references of its last capture and the
// cache the live browser section reuses while no step happened. The lock is
// held only for short reads and writes, never across a browser call.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/cdp/cdp_page.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/guarded.hpp"

namespace browser {

inline constexpr std::string_view NO_LIVE_TAB_TEXT =
    "This chat has no live browser tab. Use browser_inspect_page to open one first.";
inline constexpr std::string_view TAB_GONE_TEXT = "This chat's browser tab is no longer open.";
inline constexpr std::string_view ATTACH_FAILED_TEXT = "Could not attach to this chat's browser tab.";

// How many step lines a lane keeps.
inline constexpr std::size_t WALK_LIMIT = 12;

struct ElementRef {
  std::int64_t backend_node_id = 0;
  std::string role;
  std::string name;
};

struct WebMcpTool {
  std::string name;
  std::string description;
  platform::Json input_schema;
};

struct LaneSurface {
  std::optional<std::string> working_ws;  // the working tab's socket address
  std::string page_url;
  std::string page_title;
  std::vector<std::string> walk;
  std::map<std::string, ElementRef> refs;  // "e3" -> element
  std::vector<WebMcpTool> webmcp_tools;
  std::optional<std::string> cached_snapshot;
  std::vector<std::string> cached_walk;
  // Idle counting for the tab's release.
  std::uint32_t non_browser_calls = 0;
  std::uint32_t untouched_turn_ends = 0;
};

struct BrowserSession {
  std::map<std::string, LaneSurface> lanes;
};

platform::runtime::Guarded<BrowserSession>& SESSION();

// Called with the session lock held.
const LaneSurface* surface(const std::map<std::string, LaneSurface>& lanes, std::string_view lane);
LaneSurface& surface_mut(std::map<std::string, LaneSurface>& lanes, std::string_view lane);

std::optional<std::string> remembered_ws_for(std::string_view lane);
std::vector<std::string> current_walk_for(std::string_view lane);
bool has_webmcp_tools_for(std::string_view lane);
// Appends a step line (the oldest falls off past WALK_LIMIT).
void push_walk_step(std::string_view lane, std::string step);

// Idle-tab bookkeeping of the turn loop.
void note_browser_touch_for(std::string_view lane);
bool note_non_browser_tool_for(std::string_view lane);
bool note_turn_end_for(std::string_view lane, bool browser_touched);

// The lane's working tab, attached: the browser runs, the lane remembers a
// tab, the tab is still open and attaching works. A failure leaves the
// remembered tab in place.
platform::Result<cdp::CdpPage> page_for_existing_tab_for(std::string_view lane);

// The section text of the live browser seat.
std::string format_browser_live_section(const std::vector<std::string>& walk, std::string_view page_text);

}  // namespace browser
