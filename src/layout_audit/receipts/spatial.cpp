/*
 * Measures where visible boxes lie and how large they are, and appends findings on piling,
 * alignment, gutters, overlap, edges, nesting and section padding. spatial_receipts first collects
 * the actionable nodes and splits them by width, and the control rules read those lists. The wide
 * controls are clustered into columns, which serve the alignment rule and then the gutter rule, so
 * the clustering must run before both. The later rules on shapes, borders, shadows and padding go
 * back to all visible nodes. Node lists hold pointers into the snapshot, while the columns hold
 * their own copies.
 */
#include <algorithm>
#include <cmath>
#include <optional>

#include "layout_audit/geometry/geometry.hpp"
#include "layout_audit/package/format.hpp"
#include "layout_audit/receipts/receipt.hpp"
#include "platform/text/trim.hpp"

namespace layout_audit::receipts {

using package::fixed;
using snapshot::LayoutNode;

namespace {

double right(const LayoutNode& n) { return n.x + n.w; }
double bottom(const LayoutNode& n) { return n.y + n.h; }
double area(const LayoutNode& n) { return n.w * n.h; }

// An empty list gives 0, which also keeps the division away from a zero count.
double mean_of(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// Population deviation, dividing by n and not n - 1: for 10, 10 and 16 the mean is 12, the squares
// add up to 24, and the root of 24 / 3 is 2.83. A single value gives 0.
double std_dev(const std::vector<double>& values) {
  if (values.empty()) return 0;
  const double mean = mean_of(values);
  double sum = 0;
  for (double v : values) sum += (v - mean) * (v - mean);
  return std::sqrt(sum / static_cast<double>(values.size()));
}

// Tests whether b lies within a, allowing one pixel of overhang on each side. The area test keeps
// boxes of nearly equal size from counting as nested: within a box of 100 by 100, b must cover
// less than 9800 square pixels. It also means the relation cannot hold in both directions at once.
bool sits_in(const LayoutNode& b, const LayoutNode& a) {
  return area(b) < 0.98 * area(a) && b.x >= a.x - 1 && b.y >= a.y - 1 && right(b) <= right(a) + 1 &&
         bottom(b) <= bottom(a) + 1;
}

}  // namespace

void spatial_receipts(const snapshot::LayoutSnapshot& snapshot, const package::AuditConfig& config,
                      std::vector<Receipt>& out) {
  const double width = snapshot.viewport.width;
  const double height = snapshot.viewport.height;
  const std::vector<const LayoutNode*> visible = snapshot.visible_nodes();
  std::vector<const LayoutNode*> actionable;
  std::vector<const LayoutNode*> wide;
  std::vector<const LayoutNode*> narrow;
  for (const LayoutNode* n : visible) {
    if (!n->is_actionable()) continue;
    // Each control enters this full list and exactly one of the two size lists; a width of 80
    // already counts as wide.
    actionable.push_back(n);
    (n->w >= 80 ? wide : narrow).push_back(n);
  }

  // 1. Controls piled at the origin: a layout that never ran.
  const auto at_origin = static_cast<std::uint64_t>(
      std::count_if(actionable.begin(), actionable.end(), [](const LayoutNode* n) { return n->x < 4 && n->y < 4; }));
  // Both coordinates of the top-left corner must be under 4, and negative ones qualify too.
  if (at_origin >= config.origin_pile_min) {
    out.push_back(Receipt::make(ReceiptKind::Break, "origin-collapse",
                                std::to_string(at_origin) + " actionables pinned near (0,0)"));
  }

  // 2. Columns of wide controls.
  std::vector<std::vector<LayoutNode>> columns;
  // Without wide controls the columns stay empty and the column and gutter rules write nothing.
  // The loops below call front() on each cluster, so a cluster must hold at least one node.
  if (!wide.empty()) columns = geometry::clusters_by_x(wide, 24);
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const auto& column = columns[k];
    std::vector<double> xs;
    std::vector<double> ys;
    for (const auto& n : column) {
      xs.push_back(n.x);
      ys.push_back(n.y);
    }
    // The pitch is taken between neighbours from top to bottom, so the tops must be in order
    // first. Tops at 100, 10 and 50 sort to 10, 50 and 100, with steps of 40 and 50 and a pitch of
    // 45.
    std::stable_sort(ys.begin(), ys.end(), [](double a, double b) { return a < b; });
    const double s = std_dev(xs);
    double pitch = 0;
    if (ys.size() > 1) {
      double sum = 0;
      for (std::size_t i = 1; i < ys.size(); ++i) sum += ys[i] - ys[i - 1];
      pitch = sum / static_cast<double>(ys.size() - 1);
    }
    out.push_back(Receipt::make(ReceiptKind::Structure, "column",
                                std::to_string(column.size()) + " controls at x≈" + fixed(column.front().x, 0) +
                                    "  x-std=" + fixed(s, 2) + "px  row-pitch≈" + fixed(pitch, 1) + "px"));
    // Two controls are too few to call a column ragged. The number in the text is the one-based
    // position in clustering order, not from left to right.
    if (s > config.column_x_std_max && column.size() > 2) {
      out.push_back(Receipt::make(ReceiptKind::Smell, "ragged-column",
                                  "column " + std::to_string(k + 1) + " x-std " + fixed(s, 1) + "px — rows not aligned"));
    }
    const bool all_boxed =
        std::all_of(column.begin(), column.end(), [](const LayoutNode& n) { return n.bw > 0; });
    // Because all_boxed holds, both sides of the fraction are the column's size. Border width and
    // radius are quoted from the first control and may differ further down.
    if (column.size() >= config.repeat_min && all_boxed) {
      const std::string n = std::to_string(column.size());
      out.push_back(Receipt::make(ReceiptKind::Smell, "every-row-boxed",
                                  n + "/" + n + " stacked controls have a " + fixed(column.front().bw, 0) +
                                      "px border, radius " + fixed(column.front().radius, 0)));
    }
  }

  // 3. Gutters between neighbouring columns.
  if (columns.size() >= 2) {
    // These point into columns, which must not be changed while they are in use. Sorting by the
    // first member's x makes neighbours in this list neighbours on the page.
    std::vector<const std::vector<LayoutNode>*> ordered;
    for (const auto& c : columns) ordered.push_back(&c);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto* a, const auto* b) { return a->front().x < b->front().x; });
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
      const auto& a = *ordered[i];
      const auto& b = *ordered[i + 1];
      // The gap runs from the furthest right edge in one column to the furthest left edge in the
      // next: right edges of 200 and 220 against left edges of 240 and 236 leave 16 pixels.
      // Overlapping columns give a negative gap.
      double a_right = right(a.front());
      for (const auto& n : a) a_right = std::fmax(a_right, right(n));
      double b_left = b.front().x;
      for (const auto& n : b) b_left = std::fmin(b_left, n.x);
      const double gap = b_left - a_right;
      out.push_back(Receipt::make(ReceiptKind::Structure, "gutter",
                                  fixed(gap, 0) + "px between x-clusters " + fixed(a.front().x, 0) + " and " +
                                      fixed(b.front().x, 0)));
      if (gap < config.gutter_min_px) {
        out.push_back(Receipt::make(ReceiptKind::Smell, "no-gutter", "clusters collide or kiss (" + fixed(gap, 0) + "px)"));
      }
    }
  }

  // 4. Two sizes of controls.
  if (!wide.empty() && !narrow.empty()) {
    out.push_back(Receipt::make(ReceiptKind::Structure, "two-scales",
                                std::to_string(wide.size()) + " large controls, " + std::to_string(narrow.size()) +
                                    " small hits"));
  }

  // 5. Controls that cover one another.
  std::uint64_t overlaps = 0;
  for (std::size_t i = 0; i < actionable.size(); ++i) {
    const LayoutNode& a = *actionable[i];
    // Starting at i + 1 visits each pair once and keeps a control from being compared with itself.
    for (std::size_t j = i + 1; j < actionable.size(); ++j) {
      const LayoutNode& b = *actionable[j];
      const double m = std::fmin(area(a), area(b));
      // Skips pairs with an area of zero or NaN, which would spoil the division below.
      if (!(m > 0)) continue;
      // Both extents are clamped at zero; for boxes apart on both axes, two negative extents would
      // otherwise multiply to a positive overlap.
      const double ow = std::fmax(std::fmin(right(a), right(b)) - std::fmax(a.x, b.x), 0.0);
      const double oh = std::fmax(std::fmin(bottom(a), bottom(b)) - std::fmax(a.y, b.y), 0.0);
      // The share is of the smaller box: an overlap of 30 by 40 on boxes of 100 by 40 and 50 by 40
      // is 1200 / 2000, or 0.6.
      const double r = ow * oh / m;
      const bool nested = sits_in(b, a) || sits_in(a, b);
      // A control inside a larger one is tolerated unless both are narrower than 80 and the
      // smaller is more than 80% covered. Other pairs count above 45%; two identical boxes fall
      // here, since neither sits in the other.
      if (nested ? (a.w < 80 && b.w < 80 && r > 0.8) : r > 0.45) ++overlaps;
    }
  }
  if (overlaps > 0) {
    out.push_back(Receipt::make(ReceiptKind::Smell, "hit-overlap", std::to_string(overlaps) + " overlapping actionable pairs"));
  }

  // 6. Wide controls touching the viewport's sides.
  const auto flush = std::count_if(wide.begin(), wide.end(), [&](const LayoutNode* n) {
    // With a margin of 8 on a width of 1280, a left edge under 8 or a right edge past 1272 counts.
    return n->x < config.edge_margin_px || right(*n) > width - config.edge_margin_px;
  });
  if (flush > 0) {
    out.push_back(Receipt::make(ReceiptKind::Smell, "edge-flush",
                                std::to_string(flush) + " large controls within " + fixed(config.edge_margin_px, 0) +
                                    "px of the viewport edge"));
  }

  // 7. Controls running past the fold.
  const auto below = std::count_if(actionable.begin(), actionable.end(),
                                   [&](const LayoutNode* n) { return bottom(*n) > height; });
  // Visible nodes start above the viewport's bottom edge, so these controls straddle the fold;
  // those wholly below it are not in the list.
  if (below > 0) {
    out.push_back(Receipt::make(ReceiptKind::Structure, "below-fold",
                                std::to_string(below) + " actionables extend past the viewport"));
  }

  // 8. The document scrolls sideways.
  const auto& vp = snapshot.viewport;
  if (vp.scroll_w > vp.client_w + 2) {
    out.push_back(Receipt::make(ReceiptKind::Break, "horizontal-overflow",
                                "document scrollWidth " + fixed(vp.scroll_w, 0) + " > clientWidth " + fixed(vp.client_w, 0)));
  }

  // 9. Small unnamed vector shapes.
  const auto paths = std::count_if(visible.begin(), visible.end(), [](const LayoutNode* n) {
    return n->tag == "path" && n->w < 40 && n->text.empty();
  });
  if (paths > 7) {
    out.push_back(Receipt::make(ReceiptKind::Smell, "paint-without-name",
                                std::to_string(paths) + " small graphics have geometry but no accessible name"));
  }

  // 10. Bordered boxes inside bordered boxes.
  std::vector<const LayoutNode*> bordered;
  for (const LayoutNode* n : visible) {
    if (n->bw > 0) bordered.push_back(n);
  }
  std::uint64_t nested_cards = 0;
  for (const LayoutNode* o : bordered) {
    for (const LayoutNode* i : bordered) {
      if (o == i) continue;
      if (i->x >= o->x - 2 && i->y >= o->y - 2 && right(*o) + 2 >= right(*i) && bottom(*o) + 2 >= bottom(*i) &&
          i->w >= 80 && 0.98 * area(*o) > area(*i)) {
        // Counts pairs, so three bordered boxes one inside the other add 3: outer with middle,
        // outer with inner, middle with inner.
        ++nested_cards;
      }
    }
  }
  if (nested_cards > 0) {
    out.push_back(Receipt::make(ReceiptKind::Smell, "nested-cards",
                                std::to_string(nested_cards) + " bordered nodes sit inside another bordered node"));
  }

  // 11. Hairline borders with drop shadows.
  const auto halo = static_cast<std::uint64_t>(std::count_if(visible.begin(), visible.end(), [](const LayoutNode* n) {
    const std::string_view shadow = platform::text::trim(n->shadow);
    // The border must be wider than 0 and at most 1 pixel, and the shadow text must contain a
    // pixel length.
    return n->bw > 0 && n->bw <= 1 && n->w >= 80 && !shadow.empty() && shadow != "none" &&
           shadow.find("px") != std::string_view::npos;
  }));
  if (halo >= config.repeat_min) {
    out.push_back(Receipt::make(ReceiptKind::Smell, "hairline-plus-halo",
                                std::to_string(halo) + " large nodes combine a hairline border with a drop shadow"));
  }

  // 12. One padding on every section.
  std::vector<double> paddings;
  for (const LayoutNode* n : visible) {
    if (n->tag != "section" && n->tag != "article" && n->role != "article") continue;
    // Starts empty so that a section whose paddings are all NaN adds nothing to the list, where a
    // starting zero would look like a real padding.
    std::optional<double> least;
    for (double p : n->pad) {
      if (std::isnan(p)) continue;
      least = least ? std::fmin(*least, p) : p;
    }
    if (least) paddings.push_back(*least);
  }
  if (paddings.size() >= 3) {
    // Doubling before rounding compares in half-pixel steps: 16 and 16.2 both give 32 and match,
    // 16.3 gives 33 and does not.
    const double first = std::round(2 * paddings.front());
    const bool same = std::all_of(paddings.begin(), paddings.end(), [&](double p) { return std::round(2 * p) == first; });
    if (same) {
      out.push_back(Receipt::make(ReceiptKind::Smell, "one-spacing-everywhere",
                                  std::to_string(paddings.size()) + " sections share a single padding min " +
                                      fixed(paddings.front(), 0) + "px"));
    }
  }
}

}  // namespace layout_audit::receipts
