#pragma once

// Which nodes the occupancy map draws, and columns of nodes by their left
// edge for the spatial receipts.

#include <vector>

#include "layout_audit/snapshot/records.hpp"

namespace layout_audit::geometry {

using snapshot::LayoutNode;

// Whether the map considers `node` in a viewport of `width` by `height`.
bool keep_for_occupancy(const LayoutNode& node, double width, double height);

// The nodes that stay once those nested inside a control (other than short
// text labels) and exact duplicates are dropped, in input order.
std::vector<const LayoutNode*> collapse(const std::vector<LayoutNode>& nodes);

// Nodes grouped left to right: a node joins the last column when its `x`
// lies within `tolerance` of that column's first node.
std::vector<std::vector<LayoutNode>> clusters_by_x(const std::vector<const LayoutNode*>& nodes, double tolerance);

// Stable sort by `y`, equal `y` by `x`; NaN compares equal to everything.
void sort_by_y_then_x(std::vector<const LayoutNode*>& nodes);

}  // namespace layout_audit::geometry
