/*
 * Turns a snapshot into a character grid and prints it in a frame. `rasterize` filters and
 * collapses the visible nodes, numbers the controls, paints wide boxes as dots and then writes
 * labels over them, so the painting order matters. The grid holds one code point per cell and
 * becomes UTF-8 only when the lines are stored; `render` decodes them again to pad by characters.
 */
#include "layout_audit/occupancy/occupancy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "layout_audit/geometry/geometry.hpp"
#include "layout_audit/package/format.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace layout_audit::occupancy {

using snapshot::LayoutNode;

namespace {

using platform::text::append_utf8;

constexpr char32_t BLANK = U' ';
constexpr char32_t DOT = U'\u00B7';
constexpr std::string_view BULLET = "\u2022";
constexpr std::string_view ARROW = "\u2192";

// Each step that does not decode yields one replacement character, so bad bytes still take up a
// cell instead of vanishing.
std::u32string to_u32(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto step = platform::text::utf8_step(text, pos);
    out.push_back(step.kind == platform::text::Utf8Step::Kind::valid ? step.code_point : U'\uFFFD');
    pos += step.length;
  }
  return out;
}


std::string to_utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

// A word ends where `trim_start` would remove something, so both agree on what a blank is.
// Stepping by whole characters keeps the cut from splitting one.
std::string first_word(std::string_view t) {
  const std::string_view trimmed = platform::text::trim(t);
  std::size_t end = 0;
  while (end < trimmed.size()) {
    const std::string_view rest = trimmed.substr(end);
    if (platform::text::trim_start(rest).size() != rest.size()) break;
    end += platform::text::utf8_step(trimmed, end).length;
  }
  return std::string(trimmed.substr(0, end));
}

// The piece around the first arrow: 4 bytes before it to 3 bytes after it,
// narrowed to whole characters.
std::string arrow_piece(std::string_view t, std::size_t arrow) {
  // `arrow` is a byte offset; without the test an arrow within the first four bytes would wrap the
  // unsigned subtraction. In "Go → Next" the arrow is at byte 3, so the piece runs from 0 to 9 and
  // reads "Go → Ne".
  std::size_t start = arrow >= 4 ? arrow - 4 : 0;
  while (start < arrow && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) ++start;
  std::size_t end = std::min(t.size(), arrow + ARROW.size() + 3);
  end = platform::text::char_boundary_at_or_before(t, end);
  return std::string(platform::text::trim(t.substr(start, end - start)));
}

}  // namespace

// With extent 1280 and 96 cells, 640 gives cell 48, and 1280 gives 96, which is clamped to 95.
// Saturating comes before the cast, since an infinite or huge quotient, such as from a zero
// extent, cannot be converted to an integer.
std::uint32_t grid_index(double v, double extent, std::uint32_t cells) {
  const double scaled = v / extent * static_cast<double>(cells);
  std::int64_t i = 0;
  if (std::isnan(scaled)) {
    i = 0;
  } else if (scaled >= 2147483647.0) {
    i = 2147483647;
  } else if (scaled <= -2147483648.0) {
    i = -2147483648LL;
  } else {
    i = static_cast<std::int64_t>(std::trunc(scaled));
  }
  // Computed signed so that zero cells give -1 rather than wrapping; raising it to 0 keeps the
  // clamp's bounds in order.
  const std::int64_t top = static_cast<std::int64_t>(cells) - 1;
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(i, 0, std::max<std::int64_t>(top, 0)));
}

// The first matching case wins, so the order of the tests is part of the result: a status text is
// cut to 42 characters before width or marker matter. A heading is returned whole and is cut by
// the grid's right edge. A control 200 px wide with marker "e3" and text "Sign in" becomes "e3
// Sign", while one 60 px wide shows just "e3".
std::string compact_label(const LayoutNode& node, const std::optional<std::string>& marker) {
  const std::string_view t = platform::text::trim(node.text);
  const bool actionable = node.is_actionable();
  const std::string mark = marker ? *marker : std::string(BULLET);
  if (actionable && t.empty()) return mark;
  if ((node.tag == "g" || node.tag == "path") && t.empty()) return std::string(BULLET);
  if (node.role == "status") return package::first_chars(t, 42);
  if (node.is_heading()) return t.empty() ? std::string("h1") : std::string(t);
  if (actionable && node.w < 80) return mark;
  if (!actionable) return package::first_chars(t, 20);
  std::string label = marker ? *marker + " " + first_word(t) : first_word(t);
  if (const std::size_t arrow = t.find(ARROW); arrow != std::string_view::npos) {
    label += " " + arrow_piece(t, arrow);
  }
  return package::first_chars(label, 28);
}

Occupancy rasterize(const snapshot::LayoutSnapshot& snapshot, const package::AuditConfig& config) {
  const double width = snapshot.viewport.width;
  const double height = snapshot.viewport.height;
  // At least one column and row, so the grid is never empty and the ratio below never divides by
  // zero.
  const std::uint32_t cols = std::max<std::uint32_t>(config.grid_cols, 1);
  const std::uint32_t rows = std::max<std::uint32_t>(config.grid_rows, 1);

  // Owns the copies that `drawn`, `controls` and `labels` point into; it must not change once
  // `collapse` has run.
  std::vector<LayoutNode> considered;
  for (const LayoutNode* n : snapshot.visible_nodes()) {
    if (geometry::keep_for_occupancy(*n, width, height)) considered.push_back(*n);
  }
  const std::vector<const LayoutNode*> drawn = geometry::collapse(considered);

  std::vector<const LayoutNode*> controls;
  for (const LayoutNode* n : drawn) {
    if (n->is_actionable()) controls.push_back(n);
  }
  geometry::sort_by_y_then_x(controls);

  std::vector<std::u32string> grid(rows, std::u32string(cols, BLANK));
  for (const LayoutNode* n : drawn) {
    // The negated comparison also skips a NaN width. Page-wide `header` and `main` boxes are left
    // out, as their dots would cover the content areas.
    if (!(n->w >= config.block_min_w) || n->tag == "header" || n->tag == "main") continue;
    const std::uint32_t c0 = grid_index(n->x, width, cols);
    // Less one pixel, so a box ending on a cell border stays out of the next cell: from 0 to 640
    // in 1280 px, 639 maps to column 47, not 48.
    const std::uint32_t c1 = grid_index(n->x + n->w - 1, width, cols);
    const std::uint32_t r0 = grid_index(n->y, height, rows);
    const std::uint32_t r1 = grid_index(n->y + n->h - 1, height, rows);
    for (std::uint32_t r = r0; r <= r1 && r < rows; ++r) {
      for (std::uint32_t c = c0; c <= c1 && c < cols; ++c) {
        if (grid[r][c] == BLANK) grid[r][c] = DOT;
      }
    }
  }

  struct Labelled {
    const LayoutNode* node;
    std::string label;
  };
  std::vector<Labelled> labels;
  for (const LayoutNode* n : drawn) {
    std::optional<std::string> marker;
    const auto at = std::find(controls.begin(), controls.end(), n);
    // The marker is the control's place in the sorted list, counted from 1. Nodes that are not
    // controls get none.
    if (at != controls.end()) marker = "e" + std::to_string(at - controls.begin() + 1);
    labels.push_back({n, compact_label(*n, marker)});
  }
  // Smallest area first, so where labels overlap the larger node's label is written last and wins.
  // Equal areas keep drawing order.
  std::stable_sort(labels.begin(), labels.end(), [](const Labelled& a, const Labelled& b) {
    return a.node->w * a.node->h < b.node->w * b.node->h;
  });
  for (const auto& [node, label] : labels) {
    if (label.empty()) continue;
    const std::uint32_t r = grid_index(node->y, height, rows);
    std::uint32_t c = grid_index(node->x, width, cols);
    for (char32_t ch : to_u32(label)) {
      // A label is cut at the right edge and never wraps to the next row.
      if (c >= cols) break;
      grid[r][c++] = ch;
    }
  }

  // Dots and label characters count as filled, a blank inside a label as empty. With 3072 cells,
  // 768 filled ones give a ratio of 0.75, printed as 75%.
  std::size_t filled = 0;
  Occupancy map;
  map.cols = cols;
  map.rows = rows;
  map.controls = controls.size();
  for (const auto& row : grid) {
    filled += static_cast<std::size_t>(std::count_if(row.begin(), row.end(), [](char32_t c) { return c != BLANK; }));
    map.lines.push_back(to_utf8(row));
  }
  map.empty_ratio = 1.0 - static_cast<double>(filled) / (static_cast<double>(cols) * static_cast<double>(rows));
  return map;
}

std::string Occupancy::render(std::string_view url, std::string_view summary) const {
  std::string out = std::string(url) + "  " + std::string(summary) + "  empty=" + package::fixed(empty_ratio * 100, 0) +
                    "%  controls=" + std::to_string(controls);
  const std::string border = "+" + std::string(cols, '-') + "+";
  out += "\n" + border;
  for (const auto& line : lines) {
    std::u32string cells = to_u32(line);
    // Resizing the decoded form counts characters; on the UTF-8 bytes each dot would count twice
    // and the right border would shift.
    cells.resize(cols, BLANK);
    out += "\n|" + to_utf8(cells) + "|";
  }
  out += "\n" + border;
  return out;
}

}  // namespace layout_audit::occupancy
