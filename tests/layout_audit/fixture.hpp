/*
 * Builds nodes with box, adjusts them through with, gathers them into a snapshot with page, and
 * turns the resulting receipts into strings that a RuleCase can list as expected.
 */
#pragma once

// Small snapshots built in code for the audit's rule tables.

#include <string>
#include <vector>

#include "layout_audit/receipts/receipt.hpp"
#include "layout_audit/snapshot/records.hpp"

namespace layout_audit::testing {

using snapshot::LayoutNode;
using snapshot::LayoutSnapshot;

inline LayoutNode box(std::string tag, double x, double y, double w, double h, std::string text = {}) {
  LayoutNode n;
  n.tag = std::move(tag);
  n.x = x;
  n.y = y;
  n.w = w;
  n.h = h;
  n.text = std::move(text);
  return n;
}

// The node is taken by value and returned after the change, so a table row can set extra fields
// inside one expression and leave the original node as it was.
template <class F>
LayoutNode with(LayoutNode n, F&& change) {
  change(n);
  return n;
}

// Client and scroll width both equal the viewport width, so a page has no sideways overflow until
// a test sets one.
inline LayoutSnapshot page(std::vector<LayoutNode> nodes, double width = 1440, double height = 900) {
  LayoutSnapshot s;
  s.viewport.width = width;
  s.viewport.height = height;
  s.viewport.client_w = width;
  s.viewport.scroll_w = width;
  s.nodes = std::move(nodes);
  return s;
}

// "kind id: text", one per receipt, for comparing whole lists.
inline std::vector<std::string> receipt_lines(const std::vector<receipts::Receipt>& receipts) {
  std::vector<std::string> out;
  for (const auto& r : receipts) out.push_back(std::string(receipts::kind_name(r.kind)) + " " + r.id + ": " + r.text);
  return out;
}

struct RuleCase {
  const char* name;
  LayoutSnapshot snapshot;
  std::vector<std::string> expected;
};

}  // namespace layout_audit::testing
