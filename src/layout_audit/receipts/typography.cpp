/*
 * Judges the text of the visible nodes by size, line length, heading ratio, styling and contrast,
 * and appends a receipt for each rule that fires. typography_receipts collects the visible nodes
 * and the headings among them once, and the rules then run over one list or the other. The prose
 * rule stops at its first failure, while the contrast rule walks all nodes to get its total.
 * Colours arrive as CSS text and go through parse_rgb where they are needed; a node whose colours
 * do not parse is passed over.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>

#include "layout_audit/package/format.hpp"
#include "layout_audit/receipts/receipt.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace layout_audit::receipts {

using package::fixed;
using snapshot::LayoutNode;

namespace {

// A p counts at any size and length; other tags need a font of 14 to 18 pixels and more than 80
// bytes of text. The exclusions then apply to both, so a p that acts as a control or heading is
// not prose.
bool is_prose(const LayoutNode& n) {
  const bool prose_sized = n.font >= 14 && n.font <= 18 && n.text.size() > 80;
  return (n.tag == "p" || prose_sized) && !n.is_actionable() && !n.is_heading() && n.tag != "main" &&
         n.tag != "header";
}

// The letter spacing in pixels, every trailing "px" removed first.
std::optional<double> tracking_px(std::string_view tracking) {
  while (tracking.ends_with("px")) tracking.remove_suffix(2);
  double v = 0;
  // The whole remainder must be a number: "1.5px" gives 1.5, while "0.1em" leaves letters behind
  // and gives nothing. from_chars takes no leading blank or plus sign either.
  const auto [end, ec] = std::from_chars(tracking.data(), tracking.data() + tracking.size(), v);
  if (ec != std::errc() || end != tracking.data() + tracking.size() || tracking.empty()) return std::nullopt;
  return v;
}

void prose_rule(const std::vector<const LayoutNode*>& visible, const package::AuditConfig& config,
                std::vector<Receipt>& out) {
  for (const LayoutNode* n : visible) {
    // The font size divides the width below, so it must be above zero.
    if (!is_prose(*n) || !(n->font > 0)) continue;
    if (config.body_floor_px > n->font + 0.01) {
      out.push_back(Receipt::make(ReceiptKind::Smell, "body-size",
                                  "prose at " + fixed(n->font, 0) + "px (floor " + fixed(config.body_floor_px, 0) + "px)"));
      // Size is tested before measure, and either failure ends the rule, so it writes at most one
      // receipt.
      return;
    }
    if (n->w > 120) {
      // Takes a character to be half the font size wide: 640 pixels at 16 pixels gives 80
      // characters.
      const double m = 2 * n->w / n->font;
      if (m < config.measure_min_ch || m > config.measure_max_ch) {
        out.push_back(Receipt::make(ReceiptKind::Smell, "measure",
                                    "prose measure ≈" + fixed(m, 0) + "ch (target " + fixed(config.measure_min_ch, 0) +
                                        "–" + fixed(config.measure_max_ch, 0) + ")"));
        return;
      }
    }
  }
}

void contrast_rule(const std::vector<const LayoutNode*>& visible, const package::AuditConfig& config,
                   std::vector<Receipt>& out) {
  std::uint64_t failed = 0;
  for (const LayoutNode* n : visible) {
    if (n->text.size() < 4 || !(n->font >= 10)) continue;
    const auto fg = parse_rgb(n->color);
    const auto bg = parse_rgb(n->painted_bg);
    // Contrast is not judged when either colour is almost fully transparent, since its numbers
    // then say little about what is seen.
    if (!fg || !bg || fg->a < 0.05 || bg->a < 0.05) continue;
    // Text of 24 pixels or more, or of weight 700 or more, is held to the floor for large text.
    const double floor = (n->font >= 24 || n->weight >= 700) ? config.contrast_min_large : config.contrast_min;
    const double ratio = contrast_ratio(*fg, *bg);
    // A ratio may miss the floor by 0.05: against 4.5, a ratio of 4.46 passes and 4.44 fails.
    if (!(floor > ratio + 0.05)) continue;
    // The first failure is quoted with its text; later ones are only counted. Five failures
    // therefore give two receipts, and the total in the second includes the quoted one.
    if (++failed == 1) {
      out.push_back(Receipt::make(ReceiptKind::Break, "contrast-fail",
                                  fixed(ratio, 1) + ":1 for \"" + package::first_chars(n->text, 32) + "\" (floor " +
                                      fixed(floor, 1) + ":1)"));
    }
  }
  if (failed >= 2) {
    out.push_back(Receipt::make(ReceiptKind::Break, "contrast-fail",
                                std::to_string(failed) + " text nodes below contrast floor"));
  }
}

}  // namespace

void typography_receipts(const snapshot::LayoutSnapshot& snapshot, const package::AuditConfig& config,
                         std::vector<Receipt>& out) {
  const std::vector<const LayoutNode*> visible = snapshot.visible_nodes();
  std::vector<const LayoutNode*> headings;
  for (const LayoutNode* n : visible) {
    if (n->is_heading()) headings.push_back(n);
  }

  // 13. Body size and line measure: the first prose node that fails decides.
  prose_rule(visible, config, out);

  // 14, 15. How many font sizes the text uses.
  std::set<double> sizes;
  for (const LayoutNode* n : visible) {
    // Rounding merges sizes that differ by fractions: 15.6 and 16.2 both count as 16.
    if (n->font >= 10 && !n->text.empty()) sizes.insert(std::round(n->font));
  }
  const std::uint64_t u = sizes.size();
  if (!headings.empty() && u < config.font_sizes_min) {
    out.push_back(Receipt::make(ReceiptKind::Smell, "role-collapse",
                                std::to_string(u) + " unique font sizes on a page with headings — no type hierarchy"));
  }
  if (u > config.font_sizes_max) {
    out.push_back(Receipt::make(ReceiptKind::Smell, "role-collapse", std::to_string(u) + " unique font sizes — no scale"));
  }

  // 16. A heading barely larger than the body text under it.
  for (const LayoutNode* h : headings) {
    const LayoutNode* p = nullptr;
    for (const LayoutNode* n : visible) {
      // Takes the first matching p in node order, not the nearest one. The 200 pixels run from the
      // heading's top edge, so a tall heading uses up part of them.
      if (n->tag == "p" && n->font > 0 && n->y >= h->y && n->y < h->y + 200) {
        p = n;
        break;
      }
    }
    // The search above accepted only a p with a positive font size, so the division below has a
    // usable divisor.
    if (p == nullptr || !(h->font > 0)) continue;
    const double r = h->font / p->font;
    if (r < config.heading_ratio_min) {
      out.push_back(Receipt::make(ReceiptKind::Smell, "adjacent-ratio",
                                  "heading " + fixed(h->font, 0) + "px vs body " + fixed(p->font, 0) + "px (ratio " +
                                      fixed(r, 2) + ")"));
      // One receipt is enough: the first heading with too small a ratio ends the loop.
      break;
    }
  }

  // 17. A widely tracked uppercase label next to the h1.
  const bool eyebrow = std::any_of(visible.begin(), visible.end(), [](const LayoutNode* n) {
    if (n->transform != "uppercase" || n->text.size() < 2 || n->text.size() > 32) return false;
    if (n->tracking.empty() || n->tracking == "normal" || !(n->font > 0)) return false;
    const auto v = tracking_px(n->tracking);
    // Spacing must exceed a tenth of the font size: at 12 pixels, 2 pixels (0.17) qualifies and 1
    // pixel (0.08) does not.
    return v && *v / n->font > 0.1;
  });
  const bool has_h1 = std::any_of(visible.begin(), visible.end(), [](const LayoutNode* n) { return n->tag == "h1"; });
  if (eyebrow && has_h1) {
    out.push_back(Receipt::make(ReceiptKind::Recipe, "tracked-eyebrow", "uppercase tracked label sits with an h1"));
  }

  // 18. Monospace type dressing up controls.
  if (std::any_of(visible.begin(), visible.end(), [](const LayoutNode* n) {
        return n->is_actionable() && n->tag != "code" &&
               platform::text::ascii_lower(n->family).find("mono") != std::string::npos;
      })) {
    out.push_back(Receipt::make(ReceiptKind::Smell, "mono-costume", "monospace on non-code controls"));
  }

  // 19. Gradient-clipped heading text.
  if (std::any_of(headings.begin(), headings.end(), [](const LayoutNode* n) {
        // A substring test, so a list of values such as "border-box, text" matches as well.
        return platform::text::ascii_lower(n->clip).find("text") != std::string::npos;
      })) {
    out.push_back(Receipt::make(ReceiptKind::Recipe, "gradient-text", "heading uses background-clip:text"));
  }

  // 20. Text contrast against what is painted behind it.
  contrast_rule(visible, config, out);

  // 21. A see-through page background.
  if (const auto bg = parse_rgb(snapshot.viewport.bg); bg && bg->a < 0.05) {
    out.push_back(Receipt::make(ReceiptKind::Smell, "transparent-root", "body background is " + snapshot.viewport.bg));
  }

  // 22. Neutral grey text on a strongly coloured surface.
  const bool gray_on_chroma = std::any_of(visible.begin(), visible.end(), [](const LayoutNode* n) {
    if (n->text.empty()) return false;
    const auto fg = parse_rgb(n->color);
    const auto bg = parse_rgb(n->painted_bg);
    if (!fg || !bg || !(fg->a >= 0.05) || !(bg->a >= 0.05)) return false;
    // All three pairs are compared, because two alone would let the channels drift: 100, 110, 120
    // passes the first two tests and fails the third with 20.
    const bool gray = std::fabs(fg->r - fg->g) < 12 && std::fabs(fg->g - fg->b) < 12 && std::fabs(fg->r - fg->b) < 12;
    return gray && chroma(*bg) > 0.25;
  });
  if (gray_on_chroma) {
    out.push_back(Receipt::make(ReceiptKind::Smell, "gray-on-chroma", "neutral gray text on a high-chroma surface"));
  }

  // 23. Frosted-glass boxes.
  const auto glass = std::count_if(visible.begin(), visible.end(), [](const LayoutNode* n) {
    const std::string_view backdrop = platform::text::trim(n->backdrop);
    return !backdrop.empty() && backdrop != "none" && n->bw > 0 && n->w >= 80;
  });
  // It takes at least three such boxes to report a stack.
  if (glass > 2) {
    out.push_back(Receipt::make(ReceiptKind::Recipe, "glass-stack",
                                std::to_string(glass) + " large nodes combine backdrop-filter, fill, and border"));
  }
}

}  // namespace layout_audit::receipts
