#pragma once

// The occupancy map: a 96 by 32 character picture of the viewport in which
// wide content boxes show as dotted areas and every drawn node as a short
// label at its top-left corner, the controls as e1, e2, ... in reading
// order (the same numbers as the audit's legend).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout_audit/package/config.hpp"
#include "layout_audit/snapshot/records.hpp"

namespace layout_audit::occupancy {

struct Occupancy {
  std::vector<std::string> lines;  // each exactly `cols` characters
  double empty_ratio = 1;
  std::uint64_t controls = 0;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;

  // The header line, the framed grid and its borders, one per line, with
  // no line feed at the end.
  std::string render(std::string_view url, std::string_view summary) const;
};

Occupancy rasterize(const snapshot::LayoutSnapshot& snapshot, const package::AuditConfig& config);

std::string compact_label(const snapshot::LayoutNode& node, const std::optional<std::string>& marker);

// The grid cell of a position: toward zero, saturated, NaN as 0, clamped.
std::uint32_t grid_index(double v, double extent, std::uint32_t cells);

}  // namespace layout_audit::occupancy
