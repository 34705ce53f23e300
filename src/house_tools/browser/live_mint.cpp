#include "house_tools/browser/live_mint.hpp"

#include "browser/launch/launcher.hpp"
#include "browser/session/browser_ops.hpp"
#include "browser/session/control_map.hpp"
#include "browser/session/session.hpp"
#include "house_tools/wire/catalogue.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::browser_tool {

std::optional<std::string> mint_browser_live_world_for(std::string_view lane) {
  if (::browser::launch::ACTIVE_PORT.load() == 0) return std::nullopt;
  if (!::browser::remembered_ws_for(lane)) return std::nullopt;
  const std::vector<std::string> walk = ::browser::current_walk_for(lane);
  {
    auto session = ::browser::SESSION().lock();
    if (session) {
      const ::browser::LaneSurface* s = ::browser::surface((*session)->lanes, lane);
      if (s != nullptr && s->cached_snapshot && s->cached_walk == walk) {
        return ::browser::format_browser_live_section(walk, *s->cached_snapshot);
      }
    }
  }
  auto page = ::browser::page_for_existing_tab_for(lane);
  if (!page) return std::nullopt;
  page->wait_ready();
  auto capture = ::browser::capture_control_map(*page, true);
  std::optional<std::string> section;
  if (capture) {
    ::browser::store_control_map(*page, *capture, lane);
    {
      auto session = ::browser::SESSION().lock();
      if (session) {
        ::browser::LaneSurface& s = ::browser::surface_mut((*session)->lanes, lane);
        s.cached_snapshot = capture->page_text;
        s.cached_walk = walk;
      }
    }
    const std::string_view text = platform::text::trim(capture->page_text);
    if (!text.empty()) section = ::browser::format_browser_live_section(walk, text);
  }
  // Only our connection closes; the tab stays the chat's.
  return section;
}

bool note_round_browser_calls(std::string_view lane, const std::vector<std::string>& call_names) {
  bool touched = false;
  for (const auto& name : call_names) {
    if (wire::is_browser_house_name(name)) {
      ::browser::note_browser_touch_for(lane);
      touched = true;
    } else if (::browser::note_non_browser_tool_for(lane)) {
      ::browser::release_idle_working_tab_for(lane);
    }
  }
  return touched;
}

void release_tab_at_turn_end(std::string_view lane, bool browser_touched) {
  if (::browser::note_turn_end_for(lane, browser_touched)) ::browser::release_idle_working_tab_for(lane);
}

}  // namespace house_tools::browser_tool
