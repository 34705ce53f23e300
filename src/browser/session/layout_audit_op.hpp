#pragma once

// The layout audit of a chat's working tab: the audit's page script runs in
// the tab by value over the DevTools protocol, and its result is audited.
// A script that throws is reported here and never reaches the audit.

#include <cstddef>
#include <string_view>

#include "browser/cdp/cdp_page.hpp"
#include "layout_audit/layout_audit.hpp"
#include "platform/result.hpp"

namespace browser {

inline constexpr std::string_view LAYOUT_SCRIPT_FAILED_TEXT = "The layout audit script failed on this page: ";
// The page script keeps at most this many nodes. A result with more did not
// come from the script as written (the page replaced what it relies on), and
// the audit's pairwise rules would take quadratic time on it.
inline constexpr std::size_t LAYOUT_NODES_MAX = layout_audit::collect::PAGE_SCRIPT_NODE_CAP;

// The audit of the page `page` shows now.
// In this header so that its test and benchmark can drive a page of their own.
platform::Result<layout_audit::AgentPackage> layout_audit_on(cdp::CdpPage& page);

// The audit of the tab remembered for the chat `lane`; the session's texts
// when the chat has no live tab.
platform::Result<layout_audit::AgentPackage> run_layout_audit(std::string_view lane);

}  // namespace browser
