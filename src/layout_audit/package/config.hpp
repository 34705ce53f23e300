/*
 * Keeps the defaults as member initialisers, so a caller can copy the record, change a field and
 * pass it on.
 */
#pragma once

// The audit's thresholds: one constant record every rule reads.

#include <cstdint>

namespace layout_audit::package {

struct AuditConfig {
  double body_floor_px = 16;
  double measure_min_ch = 45;
  double measure_max_ch = 75;
  double contrast_min = 4.5;
  double contrast_min_large = 3.0;
  double heading_ratio_min = 1.25;
  double column_x_std_max = 8;
  double gutter_min_px = 12;
  double edge_margin_px = 8;
  double target_min_px = 24;
  std::uint64_t origin_pile_min = 3;
  std::uint64_t repeat_min = 4;
  std::uint64_t animation_repeat_min = 4;
  std::uint64_t font_sizes_max = 8;
  std::uint64_t font_sizes_min = 3;
  // Narrowest node, inclusive, that `rasterize` fills with dots.
  double block_min_w = 80;
  // Size of the map in characters; at 1280 px a column covers about 13.3 px. `rasterize` raises a
  // zero to 1.
  std::uint32_t grid_cols = 96;
  std::uint32_t grid_rows = 32;
  std::uint32_t sibling_min = 3;
};

inline constexpr AuditConfig AUDIT_CONFIG{};

}  // namespace layout_audit::package
