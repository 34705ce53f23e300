#pragma once

// The page as the model reads it: its address and title, the WebMCP tools
// it advertises, and its accessibility tree as indented lines in which every
// actionable control carries a reference ("[e3]") that the interaction
// tools resolve back to the element.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "browser/cdp/cdp_page.hpp"
#include "browser/session/session.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace browser {

struct ControlCapture {
  std::string url;
  std::string title;
  std::string page_text;
  std::map<std::string, ElementRef> refs;
  std::vector<WebMcpTool> webmcp_tools;
};

// The lines of an accessibility tree ("Accessibility.getFullAXTree" nodes);
// refs are numbered from e1 in document order when `with_refs` is set.
// In this header so that its test can give it nodes without a browser.
std::string render_ax_tree(const platform::Json& nodes, bool with_refs, std::map<std::string, ElementRef>& refs);

platform::Result<ControlCapture> capture_control_map(cdp::CdpPage& page, bool with_refs);

// Remembers `page` as the lane's working tab with the capture's references,
// page identity and WebMCP tools.
void store_control_map(const cdp::CdpPage& page, const ControlCapture& capture, std::string_view lane);

}  // namespace browser
