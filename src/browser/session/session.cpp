/*
 * Keeps what is remembered per lane in one process-wide session behind a lock, and reattaches to a
 * lane's tab. The small functions lock, read or change one lane, and return copies, so nothing
 * they hand out depends on the lock. page_for_existing_tab_for takes only the remembered socket
 * address from the session and talks to the browser after the lock is released.
 */
#include "browser/session/session.hpp"

#include "browser/launch/launcher.hpp"
#include "platform/text/trim.hpp"

namespace browser {

platform::runtime::Guarded<BrowserSession>& SESSION() {
  static platform::runtime::Guarded<BrowserSession> session;
  return session;
}

// Looks a lane up without creating it, whereas surface_mut adds an empty one when it is missing.
// The pointer leads into the map, so it may be used only while the session lock is held.
const LaneSurface* surface(const std::map<std::string, LaneSurface>& lanes, std::string_view lane) {
  auto it = lanes.find(std::string(lane));
  return it == lanes.end() ? nullptr : &it->second;
}

LaneSurface& surface_mut(std::map<std::string, LaneSurface>& lanes, std::string_view lane) {
  return lanes[std::string(lane)];
}

std::optional<std::string> remembered_ws_for(std::string_view lane) {
  auto session = SESSION().lock();
  if (!session) return std::nullopt;
  const LaneSurface* s = surface((*session)->lanes, lane);
  return s != nullptr ? s->working_ws : std::nullopt;
}

std::vector<std::string> current_walk_for(std::string_view lane) {
  auto session = SESSION().lock();
  if (!session) return {};
  const LaneSurface* s = surface((*session)->lanes, lane);
  return s != nullptr ? s->walk : std::vector<std::string>{};
}

bool has_webmcp_tools_for(std::string_view lane) {
  auto session = SESSION().lock();
  if (!session) return false;
  const LaneSurface* s = surface((*session)->lanes, lane);
  return s != nullptr && s->working_ws && !s->webmcp_tools.empty();
}

void push_walk_step(std::string_view lane, std::string step) {
  auto session = SESSION().lock();
  if (!session) return;
  auto& walk = surface_mut((*session)->lanes, lane).walk;
  walk.push_back(std::move(step));
  // Keeps the newest WALK_LIMIT steps: with 13 stored and a limit of 12, the erased range is just
  // the first one.
  if (walk.size() > WALK_LIMIT) walk.erase(walk.begin(), walk.end() - WALK_LIMIT);
}

void note_browser_touch_for(std::string_view lane) {
  auto session = SESSION().lock();
  if (!session) return;
  auto it = (*session)->lanes.find(std::string(lane));
  if (it != (*session)->lanes.end()) it->second.non_browser_calls = 0;
}

// Tells whether an earlier non-browser call was already counted since the last browser touch: the
// first call returns false, the second true. The count stops at its maximum instead of wrapping to
// 0, which would read as a first call again.
bool note_non_browser_tool_for(std::string_view lane) {
  auto session = SESSION().lock();
  if (!session) return false;
  auto it = (*session)->lanes.find(std::string(lane));
  if (it == (*session)->lanes.end() || !it->second.working_ws) return false;
  auto& count = it->second.non_browser_calls;
  const bool was = count >= 1;
  if (count < UINT32_MAX) ++count;
  return was;
}

// Returns true from the second untouched turn end in a row; a touched turn starts the count over.
// Nothing is counted while the active port is 0 or the lane has no tab.
bool note_turn_end_for(std::string_view lane, bool browser_touched) {
  if (launch::ACTIVE_PORT.load() == 0) return false;
  auto session = SESSION().lock();
  if (!session) return false;
  auto it = (*session)->lanes.find(std::string(lane));
  if (it == (*session)->lanes.end() || !it->second.working_ws) return false;
  auto& count = it->second.untouched_turn_ends;
  if (browser_touched) {
    count = 0;
    return false;
  }
  const bool was = count >= 1;
  if (count < UINT32_MAX) ++count;
  return was;
}

platform::Result<cdp::CdpPage> page_for_existing_tab_for(std::string_view lane) {
  // A chat without a tab is told so without starting a browser for it.
  const std::optional<std::string> ws = remembered_ws_for(lane);
  if (!ws) return platform::fail(std::string(NO_LIVE_TAB_TEXT));
  const std::uint16_t port = VV_TRY(launch::ensure_browser_mode());
  auto pages = cdp::list_page_targets(port);
  if (!pages) return platform::fail(std::string(ATTACH_FAILED_TEXT));
  // Points into `pages`, which therefore has to stay alive until the attach below has used it.
  const cdp::TargetInfo* found = nullptr;
  for (const auto& page : *pages) {
    if (page.ws_url == *ws) found = &page;
  }
  if (found == nullptr) return platform::fail(std::string(TAB_GONE_TEXT));
  auto page = cdp::CdpPage::attach(found->ws_url, found->id);
  if (!page) return platform::fail(std::string(ATTACH_FAILED_TEXT));
  return std::move(*page);
}

// Blank steps are left out and the check mark is added only where it is missing, so "opened page"
// and "✓ opened page" give the same line.
std::string format_browser_live_section(const std::vector<std::string>& walk, std::string_view page_text) {
  std::string out = "━━━ BROWSER TOOLS: LIVE VIA CDP ━━━";
  if (!walk.empty()) {
    out += "\nLast steps:";
    for (const auto& step : walk) {
      const std::string_view t = platform::text::trim(step);
      if (t.empty()) continue;
      out += '\n';
      if (!t.starts_with("✓")) out += "✓ ";
      out += t;
    }
    out += '\n';
  }
  out += '\n';
  out += platform::text::trim(page_text);
  out += "\n━━━ END BROWSER TOOLS ━━━";
  return out;
}

}  // namespace browser
