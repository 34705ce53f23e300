/*
 * Turns a layout snapshot into findings about scrollbars, controls, motion and repeated
 * components, appended to the caller's list in rule order. control_receipts takes the visible
 * nodes once and filters the actionable ones from them, and the control rules count over those two
 * lists. The scrollbar, animation and sibling rules read their own lists in the snapshot instead.
 * The node lists hold pointers into the snapshot, so it must stay alive and unchanged during the
 * call. The closing colour-scheme receipt is written whatever the other rules found.
 */
#include <algorithm>
#include <cmath>
#include <map>

#include "layout_audit/package/format.hpp"
#include "layout_audit/receipts/receipt.hpp"
#include "platform/text/trim.hpp"

namespace layout_audit::receipts {

using package::fixed;
using snapshot::LayoutNode;

namespace {

// Accepts one to four ASCII digits that start with zero: "01" and "007" pass, "10", "0.5" and
// "00001" do not. The empty test has to come first, because front() on an empty view is undefined.
bool decorative_number(std::string_view t) {
  if (t.empty() || t.size() > 4 || t.front() != '0') return false;
  return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void scrollbar_rule(const snapshot::LayoutSnapshot& snapshot, std::vector<Receipt>& out) {
  for (const auto& s : snapshot.scrollers) {
    // Overflow on either axis is enough, with two pixels of slack: a client height of 300 against
    // a scroll height of 302 is skipped, 303 counts.
    if (!(s.scroll_h > s.client_h + 2 || s.scroll_w > s.client_w + 2)) continue;
    const std::string& label = s.class_name.empty() ? s.tag : s.class_name;
    // The trimmed text decides between native and themed; the receipt quotes the value untrimmed.
    const std::string_view colour = platform::text::trim(s.sbc);
    const bool native = colour.empty() || colour == "auto";
    // Each overflowing container gets its own receipt, and a themed one is recorded as a Pass
    // instead of being left out.
    out.push_back(Receipt::make(native ? ReceiptKind::Smell : ReceiptKind::Pass,
                                native ? "scrollbar-native" : "scrollbar-themed",
                                label + " " + fixed(s.w, 0) + "x" + fixed(s.h, 0) + " overflow=" + s.oy +
                                    " scrollbar-width=" + s.sbw + " scrollbar-color=" + s.sbc));
  }
}

void hero_pair_rule(const std::vector<const LayoutNode*>& visible, std::vector<Receipt>& out) {
  // The first visible h1 in node order is the anchor; later ones are ignored.
  const auto h1 = std::find_if(visible.begin(), visible.end(), [](const LayoutNode* n) { return n->tag == "h1"; });
  if (h1 == visible.end()) return;
  std::vector<const LayoutNode*> hero;
  for (const LayoutNode* n : visible) {
    // The distance is between top edges and runs both ways: with the h1 at y 300, buttons whose
    // tops lie between 20 and 580, both excluded, can count.
    if ((n->tag == "button" || n->role == "button") && std::fabs(n->y - (*h1)->y) < 280 && n->w >= 80) {
      hero.push_back(n);
    }
  }
  // A third button in the region switches the rule off, even if two of them would form the pair.
  if (hero.size() != 2) return;
  auto filled = [](const LayoutNode* n) {
    const auto c = parse_rgb(n->bg);
    return c && c->a >= 0.05 && chroma(*c) > 0.05;
  };
  // A background that does not parse counts as no fill, so a border alone is enough there. The
  // tests for filled and ghost exclude each other, so one of each below means two different
  // buttons.
  auto ghost = [](const LayoutNode* n) {
    if (!(n->bw > 0)) return false;
    const auto c = parse_rgb(n->bg);
    return !c || c->a < 0.05 || chroma(*c) < 0.05;
  };
  const int fills = filled(hero[0]) + filled(hero[1]);
  const int ghosts = ghost(hero[0]) + ghost(hero[1]);
  if (fills == 1 && ghosts == 1) {
    out.push_back(Receipt::make(ReceiptKind::Recipe, "primary-ghost-pair",
                                "hero region has exactly one filled button and one bordered ghost"));
  }
}

}  // namespace

void control_receipts(const snapshot::LayoutSnapshot& snapshot, const package::AuditConfig& config,
                      std::vector<Receipt>& out) {
  const std::vector<const LayoutNode*> visible = snapshot.visible_nodes();
  std::vector<const LayoutNode*> actionable;
  for (const LayoutNode* n : visible) {
    if (n->is_actionable()) actionable.push_back(n);
  }

  // 24. Scroll containers and their scrollbars.
  scrollbar_rule(snapshot, out);

  // 25. Controls too small to hit.
  const auto small = std::count_if(actionable.begin(), actionable.end(), [&](const LayoutNode* n) {
    // The 0.01 absorbs rounding in measured sizes: with a minimum of 24, a short side of 23.995
    // passes and 23.98 is counted.
    return std::fmin(n->w, n->h) + 0.01 < config.target_min_px;
  });
  if (small > 0) {
    out.push_back(Receipt::make(ReceiptKind::Smell, "target-size",
                                std::to_string(small) + " actionables smaller than " + fixed(config.target_min_px, 0) +
                                    "px on the short side"));
  }

  // 26. Focus that leaves no visible trace.
  std::uint64_t probed = 0;
  std::uint64_t ringless = 0;
  for (const LayoutNode* n : actionable) {
    // An empty optional means focus was not measured on this control, so it enters neither count;
    // the second dereference below reads the measured answer.
    if (!n->focus_ring) continue;
    ++probed;
    if (!*n->focus_ring) ++ringless;
  }
  if (ringless > 0) {
    // Break needs every probed control to fail: 3/3 is a Break, 3/4 a Smell.
    out.push_back(Receipt::make(ringless == probed ? ReceiptKind::Break : ReceiptKind::Smell, "focus-killed",
                                std::to_string(ringless) + "/" + std::to_string(probed) +
                                    " probed actionables show no focus ring"));
  }

  // 27. Controls a screen reader cannot name.
  const auto nameless = std::count_if(actionable.begin(), actionable.end(), [](const LayoutNode* n) {
    // Text made up of blanks counts as empty. Controls narrower than 18 pixels are left out.
    return platform::text::trim(n->text).empty() && n->w >= 18;
  });
  if (nameless > 0) {
    out.push_back(Receipt::make(ReceiptKind::Smell, "missing-name",
                                std::to_string(nameless) + " actionables have empty accessible name"));
  }

  // 28. Pill radii on content boxes.
  const auto pills = std::count_if(visible.begin(), visible.end(), [](const LayoutNode* n) {
    // The radius is held against the shorter side: a box of 200 by 60 needs about 27 pixels. The
    // text length is in bytes, not characters.
    return n->w >= 80 && n->h >= 40 && n->radius >= 0.45 * std::fmin(n->w, n->h) &&
           (n->is_heading() || n->text.size() >= 41);
  });
  if (pills > 0) {
    out.push_back(Receipt::make(ReceiptKind::Smell, "radius-as-container",
                                std::to_string(pills) + " content nodes use pill radii as containers"));
  }

  // 29. One entrance animation cloned across the page. Of names sharing the
  // highest count, the first to reach it in page order is named.
  std::map<std::string, std::uint64_t> counts;
  std::string top;
  std::uint64_t top_count = 0;
  for (const auto& name : snapshot.anim_names) {
    const std::uint64_t c = ++counts[name];
    // The strict comparison keeps the earlier name on a tie: for a, b, b, a the name b reaches 2
    // first and stays.
    if (c > top_count) {
      top_count = c;
      top = name;
    }
  }
  if (top_count >= config.animation_repeat_min) {
    out.push_back(Receipt::make(ReceiptKind::Recipe, "cloned-entrance",
                                std::to_string(top_count) + " elements share animation `" + top + "`"));
  }

  // 30. Motion without a reduced-motion answer.
  if (!snapshot.anim_names.empty() && !snapshot.viewport.reduced_motion_rule) {
    out.push_back(Receipt::make(ReceiptKind::Smell, "motion-unreduced",
                                "animations present with no prefers-reduced-motion rule in adopted sheets"));
  }

  // 31. Repeated sibling blocks.
  for (const auto& group : snapshot.sibling_groups) {
    if (group.count < config.sibling_min) continue;
    const bool icon_grid = std::all_of(group.inner.begin(), group.inner.end(),
                                       [](const auto& i) { return i.headings > 0 && i.imgs > 0; });
    // This test and the next are independent, so one group can give two receipts. Groups of more
    // than four can still match the second.
    if (group.count <= 4 && icon_grid) {
      out.push_back(Receipt::make(ReceiptKind::Recipe, "icon-heading-copy-grid",
                                  std::to_string(group.count) + " equal-width siblings (~" + fixed(group.mean_w, 0) +
                                      "px) each with heading+graphic"));
    }
    // Each sibling needs a border or a shadow, so a group that mixes the two still matches.
    if (std::all_of(group.inner.begin(), group.inner.end(), [](const auto& i) { return i.bw > 0 || i.shadow; })) {
      out.push_back(Receipt::make(ReceiptKind::Recipe, "identical-section",
                                  std::to_string(group.count) + " equal siblings share border/shadow treatment at y≈" +
                                      fixed(group.y, 0)));
    }
  }

  // 32. The stock hero: one filled and one ghost button under the h1.
  hero_pair_rule(visible, out);

  // 33. Decorative section numbers.
  const auto numbered = std::count_if(visible.begin(), visible.end(), [](const LayoutNode* n) {
    return decorative_number(platform::text::trim(n->text));
  });
  // Three markers are the least that report; "01" and "02" alone stay silent.
  if (numbered > 2) {
    out.push_back(Receipt::make(ReceiptKind::Recipe, "numbered-sections",
                                std::to_string(numbered) + " decorative numeric markers (01 / 02 / …)"));
  }

  // 34. Always last: the page's scheme and body colours.
  const auto& vp = snapshot.viewport;
  out.push_back(Receipt::make(ReceiptKind::Meta, "color-scheme",
                              "scheme=" + vp.color_scheme + " body-bg=" + vp.bg + " body-fg=" + vp.fg));
}

}  // namespace layout_audit::receipts
