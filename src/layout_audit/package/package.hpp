#pragma once

// The audit's result for the model: the occupancy map, the receipts and a
// legend of the page's controls, rendered as one framed text block.

#include <string>
#include <vector>

#include "layout_audit/occupancy/occupancy.hpp"
#include "layout_audit/receipts/receipt.hpp"
#include "layout_audit/snapshot/records.hpp"

namespace layout_audit::package {

inline constexpr std::string_view FRAME_OPEN = "━━━ LAYOUT AUDIT ━━━";
inline constexpr std::string_view FRAME_CLOSE = "━━━ END LAYOUT AUDIT ━━━";

struct AgentPackage {
  std::string url;
  std::string title;  // carried for callers; not printed
  std::string summary;
  occupancy::Occupancy occupancy;
  std::vector<receipts::Receipt> receipts;
  std::vector<std::string> legend;

  static AgentPackage from_parts(const snapshot::LayoutSnapshot& snapshot, occupancy::Occupancy occupancy,
                                 std::vector<receipts::Receipt> receipts);
  std::string to_agent_text() const;
};

// One legend line: "  e1     120.0x40.0   @(   16.0,  80.0) Sign in".
std::string legend_line(std::size_t k, const snapshot::LayoutNode& node);
// One receipt line: "  [meta] color-scheme         scheme=...".
std::string receipt_line(const receipts::Receipt& receipt);

}  // namespace layout_audit::package
