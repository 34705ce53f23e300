/*
 * Gathers the audit's parts into one package and prints them as text. `from_parts` formats the
 * legend at once, so the package keeps strings and no pointers into the snapshot; `to_agent_text`
 * then just joins map, receipts and legend in that order.
 */
#include "layout_audit/package/package.hpp"

#include "layout_audit/geometry/geometry.hpp"
#include "layout_audit/package/format.hpp"

namespace layout_audit::package {

// The paddings are minimum widths: a longer number pushes the rest of its line to the right and is
// not cut. The text alone is limited, to 70 characters.
std::string legend_line(std::size_t k, const snapshot::LayoutNode& node) {
  return "  e" + pad_right(std::to_string(k), 3) + " " + pad_left(fixed(node.w, 1), 7) + "x" +
         pad_right(fixed(node.h, 1), 6) + " @(" + pad_left(fixed(node.x, 1), 7) + "," + pad_left(fixed(node.y, 1), 6) +
         ") " + first_chars(node.text, 70);
}

std::string receipt_line(const receipts::Receipt& receipt) {
  return "  [" + std::string(receipts::kind_name(receipt.kind)) + "] " + pad_right(receipt.id, 20) + " " + receipt.text;
}

// Takes the map and receipts by value and moves them in, so a caller that moves its arguments
// avoids copying them.
AgentPackage AgentPackage::from_parts(const snapshot::LayoutSnapshot& snapshot, occupancy::Occupancy occupancy,
                                      std::vector<receipts::Receipt> receipts) {
  std::vector<const snapshot::LayoutNode*> controls;
  for (const snapshot::LayoutNode* n : snapshot.visible_nodes()) {
    if (n->is_actionable()) controls.push_back(n);
  }
  // Top to bottom, then left to right; the position here becomes the legend number, starting at 1.
  geometry::sort_by_y_then_x(controls);
  AgentPackage package;
  for (std::size_t k = 0; k < controls.size(); ++k) package.legend.push_back(legend_line(k + 1, *controls[k]));
  package.url = snapshot.viewport.url;
  package.title = snapshot.viewport.title;
  package.summary = fixed(snapshot.viewport.width, 0) + "x" + fixed(snapshot.viewport.height, 0);
  package.occupancy = std::move(occupancy);
  package.receipts = std::move(receipts);
  return package;
}

std::string AgentPackage::to_agent_text() const {
  std::string receipt_block;
  for (std::size_t i = 0; i < receipts.size(); ++i) {
    // Line feeds go between entries, so an empty list leaves one empty line under its heading.
    if (i > 0) receipt_block += '\n';
    receipt_block += receipt_line(receipts[i]);
  }
  std::string legend_block;
  for (std::size_t i = 0; i < legend.size(); ++i) {
    if (i > 0) legend_block += '\n';
    legend_block += legend[i];
  }
  return std::string(FRAME_OPEN) + "\n" + occupancy.render(url, summary) + "\n\nRECEIPTS\n" + receipt_block +
         "\n\nLEGEND\n" + legend_block + "\n" + std::string(FRAME_CLOSE);
}

}  // namespace layout_audit::package
