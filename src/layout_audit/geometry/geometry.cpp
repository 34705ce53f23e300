/*
 * Decides which nodes reach the map and arranges nodes by position. `keep_for_occupancy` judges
 * one node on its own, while `collapse` compares the nodes of a whole list with each other.
 * `collapse` returns pointers into the vector it was given, so that vector must outlive the result
 * and must not be resized; `clusters_by_x` returns copies instead.
 */
#include "layout_audit/geometry/geometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "layout_audit/package/format.hpp"
#include "platform/text/trim.hpp"

namespace layout_audit::geometry {

namespace {

bool is_text_label(const LayoutNode& node) {
  return node.tag == "text" || node.is_heading() || node.role == "status";
}

// Allows 1.5 px of overhang on each side. The area test keeps two boxes of nearly equal size from
// holding each other: in a 100x40 control a 99x40 node has area 3960, not below 3920, so it is not
// held. A control of zero area holds nothing.
bool holds(const LayoutNode& c, const LayoutNode& n) {
  return n.x >= c.x - 1.5 && n.y >= c.y - 1.5 && n.x + n.w <= c.x + c.w + 1.5 && n.y + n.h <= c.y + c.h + 1.5 &&
         n.w * n.h < 0.98 * (c.w * c.h);
}

// Rounds to tenths of a pixel, so 12.34 and 12.31 both give 123. The limits are tested before the
// cast because converting an out-of-range double to an integer is undefined.
std::int64_t key_part(double v) {
  const double r = std::round(v * 10);
  if (std::isnan(r)) return 0;
  if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Strict "less" that is false whenever either side is NaN.
bool less(double a, double b) { return a < b; }

}  // namespace

bool keep_for_occupancy(const LayoutNode& node, double width, double height) {
  if (!snapshot::in_view(node.x, node.y, node.w, node.h, width, height)) return false;
  const std::string_view t = platform::text::trim(node.text);
  // Must precede the tag test, or a `p` or `text` node holding just a separator bar would be kept.
  if (t == "|") return false;
  static constexpr std::array<std::string_view, 10> TAGS{"a",    "p",    "h1",     "h2",     "h3",
                                                         "nav",  "text", "header", "button", "status"};
  if (std::find(TAGS.begin(), TAGS.end(), node.tag) != TAGS.end()) return true;
  if (node.is_actionable() || node.is_heading()) return true;
  if (node.role == "status" || node.role == "banner") return true;
  if ((node.tag == "g" || node.tag == "path") && node.w < 40 && node.h < 40 && node.text.empty()) return true;
  // Last chance for small untagged labels. `size()` counts bytes, so 13 two-byte letters (26) are
  // already too long.
  return node.h < 36 && node.w < 420 && !t.empty() && t.size() <= 24;
}

std::vector<const LayoutNode*> collapse(const std::vector<LayoutNode>& nodes) {
  std::vector<const LayoutNode*> containers;
  for (const auto& n : nodes) {
    if (n.is_actionable()) containers.push_back(&n);
  }
  std::vector<const LayoutNode*> kept;
  for (const auto& n : nodes) {
    const LayoutNode* holder = nullptr;
    for (const LayoutNode* c : containers) {
      // The first control in input order that holds the node becomes its holder, and the label
      // test below compares with that holder's text alone.
      if (c != &n && holds(*c, n)) {
        holder = c;
        break;
      }
    }
    if (holder == nullptr) {
      kept.push_back(&n);
      continue;
    }
    const std::string_view t = platform::text::trim(n.text);
    if (!t.empty() && t.size() <= 18 && t != platform::text::trim(holder->text) && is_text_label(n)) kept.push_back(&n);
  }
  using Key = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::string>;
  // Nodes equal in rounded box and first 32 characters count as duplicates; the earliest in input
  // order stays.
  std::set<Key> seen;
  std::vector<const LayoutNode*> out;
  for (const LayoutNode* n : kept) {
    Key key{key_part(n->x), key_part(n->y), key_part(n->w), key_part(n->h), package::first_chars(n->text, 32)};
    if (seen.insert(std::move(key)).second) out.push_back(n);
  }
  return out;
}

std::vector<std::vector<LayoutNode>> clusters_by_x(const std::vector<const LayoutNode*>& nodes, double tolerance) {
  std::vector<const LayoutNode*> sorted = nodes;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const LayoutNode* a, const LayoutNode* b) { return less(a->x, b->x); });
  std::vector<std::vector<LayoutNode>> clusters;
  for (const LayoutNode* n : sorted) {
    // Measures from the column's first node, not its latest, so a column cannot creep sideways:
    // with tolerance 8, the edges 0, 6, 12 give {0, 6} and {12}.
    if (!clusters.empty() && std::fabs(n->x - clusters.back().front().x) <= tolerance) {
      clusters.back().push_back(*n);
    } else {
      clusters.push_back({*n});
    }
  }
  return clusters;
}

void sort_by_y_then_x(std::vector<const LayoutNode*>& nodes) {
  std::stable_sort(nodes.begin(), nodes.end(), [](const LayoutNode* a, const LayoutNode* b) {
    if (less(a->y, b->y)) return true;
    if (less(b->y, a->y)) return false;
    return less(a->x, b->x);
  });
}

}  // namespace layout_audit::geometry
