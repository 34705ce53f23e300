/*
 * Pins the typography, colour, control, motion and component receipts against tables of small
 * pages. Helpers build nodes or whole pages that vary in the property under test, and run_table
 * feeds them to one receipt family and compares the complete list of lines. The control family
 * ends with a color-scheme receipt, which run_table checks and removes before comparing. Separate
 * tests cover the contrast formula and the order in which collect_receipts joins the families.
 */
#include <gtest/gtest.h>

#include "layout_audit/receipts/receipt.hpp"
#include "../fixture.hpp"

namespace layout_audit::receipts {
namespace {

using namespace layout_audit::testing;

using Case = RuleCase;

// The default width gives a 16px font exactly 75 characters per line, the longest measure that
// passes. Tests change the width or font to leave that limit.
LayoutNode prose(double font, double w = 600, double y = 300) {
  return with(box("p", 0, y, w, 40, "Body"), [&](LayoutNode& n) { n.font = font; });
}
// The heading-to-body ratio depends on vertical distance: a 24px heading at y 100 is compared with
// 20px prose at y 250, giving 1.20, but not with prose at y 300. Those pages also carry a 12px
// span, because a page with a heading and fewer than three font sizes would raise role-collapse as
// well.
LayoutNode heading(std::string tag, double font, double y) {
  return with(box(std::move(tag), 0, y, 600, 40, "Title"), [&](LayoutNode& n) { n.font = font; });
}
// The background goes into painted_bg, the surface behind the text, and not into the node's own
// bg. Grey 128 on white is 3.9:1 and fails at the default size and weight, but passes at 24px or
// at weight 700. When several texts fail, the first gets its own line and a second line gives the
// total, so three failures produce two receipts.
LayoutNode coloured(std::string text, std::string fg, std::string bg, double font = 16, double weight = 400) {
  return with(box("span", 0, 500, 100, 20, std::move(text)), [&](LayoutNode& n) {
    // The strings are captured by reference and moved out, so the lambda can deliver them only
    // once.
    n.color = std::move(fg);
    n.painted_bg = std::move(bg);
    n.font = font;
    n.weight = weight;
  });
}
// A span counts as neither prose nor heading, so it adds a font size to the page without touching
// the body-size or measure rules.
LayoutNode sized(double font) { return with(box("span", 0, 700, 50, 20, "x"), [&](LayoutNode& n) { n.font = font; }); }

// The family is passed as a function pointer so that both tables share one loop. Set
// drop_last_meta only for a family that closes with the color-scheme receipt.
void run_table(const std::vector<Case>& cases,
               void (*family)(const LayoutSnapshot&, const package::AuditConfig&, std::vector<Receipt>&),
               bool drop_last_meta) {
  for (const auto& c : cases) {
    std::vector<Receipt> out;
    family(c.snapshot, package::AUDIT_CONFIG, out);
    if (drop_last_meta) {
      // Calling back or pop_back on an empty vector is undefined, so this must come first. A
      // failure leaves the helper and skips the remaining cases of the table.
      ASSERT_FALSE(out.empty());
      EXPECT_EQ(out.back().id, "color-scheme") << c.name;
      out.pop_back();
    }
    EXPECT_EQ(receipt_lines(out), c.expected) << c.name;
  }
}

TEST(TypographyAndColourReceipts, Table) {
  // The label has the only counted font size, because the h1 is left without one. That is why the
  // pages with an h1 also expect role-collapse with a count of 1. Tracking of 1.5px on 12px text
  // triggers the recipe and 1px does not.
  auto eyebrow = [](const char* tracking, bool h1) {
    std::vector<LayoutNode> nodes{with(box("span", 0, 0, 100, 20, "NEW"), [&](LayoutNode& n) {
      n.transform = "uppercase";
      n.tracking = tracking;
      n.font = 12;
    })};
    if (h1) nodes.push_back(box("h1", 0, 100, 100, 40));
    return page(nodes);
  };
  // The same monospace font is accepted on a code element, even with a button role, and reported
  // on a link.
  auto mono = [](const char* tag, const char* role) {
    return page({with(box(tag, 0, 0, 100, 30, "Run"), [&](LayoutNode& n) {
      n.role = role;
      n.family = "Menlo, monospace";
    })});
  };
  std::vector<LayoutNode> nine;
  // Sizes 10 to 18 are nine distinct values, enough for the "no scale" form of role-collapse,
  // which needs no heading.
  for (int i = 0; i < 9; ++i) nine.push_back(sized(10 + i));
  // Only the rgba form with zero alpha is reported; the keyword has no numbers to read and yields
  // nothing.
  auto transparent_body = [](const char* bg) {
    auto s = page({});
    s.viewport.bg = bg;
    return s;
  };
  // The measure takes a character as half the font size: 620 / (16 * 0.5) = 77.5, printed as 78,
  // while 600px gives 75 and passes. A 120px paragraph gives 15 and is left alone. A page gets at
  // most one prose receipt, from the first paragraph that fails, and body size wins over measure.
  // Font sizes are rounded before counting, halves upward: 15.5 and 16.4 both become 16, but 16.5
  // becomes 17 and makes a third size.
  const std::vector<Case> cases{
      {"small prose", page({prose(15)}), {"smell body-size: prose at 15px (floor 16px)"}},
      {"within the floor", page({prose(15.995, 590)}), {}},
      {"measure 75 passes", page({prose(16, 600)}), {}},
      {"measure 77.5", page({prose(16, 620)}), {"smell measure: prose measure ≈78ch (target 45–75)"}},
      {"narrow never measured", page({prose(16, 120)}), {}},
      {"the first failing prose decides", page({prose(16), prose(12, 600, 400)}),
       {"smell body-size: prose at 12px (floor 16px)"}},
      {"only one prose receipt", page({prose(12), prose(16, 1000, 400)}), {"smell body-size: prose at 12px (floor 16px)"}},
      {"two sizes with a heading", page({heading("h2", 32, 0), sized(16)}),
       {"smell role-collapse: 2 unique font sizes on a page with headings — no type hierarchy"}},
      {"two sizes without heading", page({sized(32), sized(16)}), {}},
      {"16.5 is a size of its own", page({heading("h2", 32, 0), sized(16.4), sized(16.5)}), {}},
      {"sizes round half away", page({heading("h2", 32, 0), sized(15.5), sized(16.4)}),
       {"smell role-collapse: 2 unique font sizes on a page with headings — no type hierarchy"}},
      {"nine sizes", page(nine), {"smell role-collapse: 9 unique font sizes — no scale"}},
      {"heading too close to body", page({heading("h2", 24, 100), prose(20, 600, 250), sized(12)}),
       {"smell body-size-free", "smell adjacent-ratio: heading 24px vs body 20px (ratio 1.20)"}},
      {"body 200 below is not considered", page({heading("h2", 24, 100), prose(20, 600, 300), sized(12)}), {}},
      {"tracked eyebrow", eyebrow("1.5px", true),
       {"smell role-collapse: 1 unique font sizes on a page with headings — no type hierarchy",
        "recipe tracked-eyebrow: uppercase tracked label sits with an h1"}},
      {"light tracking", eyebrow("1px", true),
       {"smell role-collapse: 1 unique font sizes on a page with headings — no type hierarchy"}},
      {"no h1", eyebrow("1.5px", false), {}},
      {"code button is no costume", mono("code", "button"), {}},
      {"mono link", mono("a", ""), {"smell mono-costume: monospace on non-code controls"}},
      {"gradient heading", page({with(heading("h1", 0, 0), [](LayoutNode& n) { n.clip = "Text"; })}),
       {"smell role-collapse: 0 unique font sizes on a page with headings — no type hierarchy",
        "recipe gradient-text: heading uses background-clip:text"}},
      {"grey on white", page({coloured("Sign up", "rgb(128, 128, 128)", "rgb(255, 255, 255)")}),
       {"break contrast-fail: 3.9:1 for \"Sign up\" (floor 4.5:1)"}},
      {"grey on white, large", page({coloured("Sign up", "rgb(128, 128, 128)", "rgb(255, 255, 255)", 24)}), {}},
      {"grey on white, bold", page({coloured("Sign up", "rgb(128, 128, 128)", "rgb(255, 255, 255)", 16, 700)}), {}},
      {"119 grey passes", page({coloured("Sign up", "rgb(119, 119, 119)", "rgb(255, 255, 255)")}), {}},
      {"three failures",
       page({coloured("One one", "rgb(128, 128, 128)", "rgb(255, 255, 255)"),
             coloured("Two two", "rgb(200, 200, 200)", "rgb(255, 255, 255)"),
             coloured("Three 3", "rgb(128, 128, 128)", "rgb(255, 255, 255)")}),
       {"break contrast-fail: 3.9:1 for \"One one\" (floor 4.5:1)",
        "break contrast-fail: 3 text nodes below contrast floor"}},
      {"nearly clear text", page({coloured("Sign up", "rgba(0, 0, 0, 0.04)", "rgb(255, 255, 255)")}), {}},
      {"transparent body", transparent_body("rgba(0, 0, 0, 0)"),
       {"smell transparent-root: body background is rgba(0, 0, 0, 0)"}},
      {"keyword transparent", transparent_body("transparent"), {}},
      {"grey on blue", page({coloured("Hi", "rgb(128, 128, 128)", "rgb(37, 99, 235)")}),
       {"smell gray-on-chroma: neutral gray text on a high-chroma surface"}},
      {"bluish grey on blue", page({coloured("Hi", "rgb(128, 128, 140)", "rgb(37, 99, 235)")}), {}},
      {"glass stack", page(std::vector<LayoutNode>(3, with(box("div", 0, 0, 100, 100), [](LayoutNode& n) {
                             // The surrounding spaces are deliberate input: the filter must still
                             // be recognised with them.
                             n.backdrop = " blur(8px) ";
                             n.bw = 1;
                           }))),
       {"recipe glass-stack: 3 large nodes combine backdrop-filter, fill, and border"}},
  };
  std::vector<Case> cleaned = cases;
  // Removes the "-free" notes, which record an absence and match no real receipt line. A copy is
  // edited because the table itself is const.
  for (auto& c : cleaned) std::erase_if(c.expected, [](const std::string& e) { return e.ends_with("-free"); });
  // This family adds no closing color-scheme receipt, so nothing may be popped from its output.
  run_table(cleaned, &typography_receipts, false);
}

TEST(ContrastRatio, FollowsTheWcagFormula) {
  const Rgba white{255, 255, 255, 1};
  // Black on white is the maximum: (1 + 0.05) / (0 + 0.05) = 21.
  EXPECT_NEAR(contrast_ratio(Rgba{0, 0, 0, 1}, white), 21.0, 1e-9);
  EXPECT_NEAR(contrast_ratio(Rgba{128, 128, 128, 1}, white), 3.949, 0.001);
  // The lighter colour is passed first here and second above, so the result must not depend on
  // argument order. This 4.48 is just under 4.5, yet the table accepts the same grey, so the
  // contrast rule has a little slack.
  EXPECT_NEAR(contrast_ratio(white, Rgba{119, 119, 119, 1}), 4.48, 0.01);
}

TEST(ControlMotionAndComponentReceipts, Table) {
  // The visible height is fixed at 500, so 502 counts as not scrolling and 503 does. The receipt
  // names the class when there is one and the tag otherwise, and any scrollbar colour set in place
  // of auto turns the smell into a pass.
  auto scroller = [](double scroll_h, const char* cls, const char* sbc) {
    auto s = page({});
    snapshot::Scroller sc;
    sc.tag = "div";
    sc.class_name = cls;
    sc.w = 300, sc.h = 500, sc.oy = "auto", sc.sbw = "auto", sc.sbc = sbc;
    sc.client_h = 500, sc.scroll_h = scroll_h;
    s.scrollers.push_back(sc);
    return s;
  };
  // Produces three groups in order: ring seen, ring missing, and not probed. The last group leaves
  // focus_ring unset and stays out of the total, so 3, 2 and 2 buttons give 2/5. When every probed
  // button lacks a ring, the receipt is a break instead of a smell.
  auto probed = [](int rings, int without, int unprobed) {
    std::vector<LayoutNode> nodes;
    for (int i = 0; i < rings + without + unprobed; ++i) {
      auto n = box("button", 100.0 * i, 0, 40, 40, "b");
      if (i < rings) n.focus_ring = true;
      else if (i < rings + without) n.focus_ring = false;
      nodes.push_back(n);
    }
    return page(nodes);
  };
  auto animated = [](int n, bool rule) {
    auto s = page({});
    for (int i = 0; i < n; ++i) s.anim_names.push_back("fade-up");
    // One element with a different name shows that clones are counted per name: four fade-up
    // entries report 4, not 5.
    s.anim_names.push_back("spin");
    s.viewport.reduced_motion_rule = rule;
    return s;
  };
  // The count decides which recipes appear: two siblings give none, three give both, and five give
  // only identical-section. The width 240.4 is printed as 240.
  auto group = [](std::uint32_t count, bool graphic, bool border) {
    auto s = page({});
    snapshot::SiblingGroup g;
    g.count = count, g.mean_w = 240.4, g.y = 300;
    for (std::uint32_t i = 0; i < count; ++i) {
      snapshot::SiblingInner in;
      in.headings = graphic ? 1 : 0, in.imgs = 1, in.bw = border ? 1 : 0;
      g.inner.push_back(in);
    }
    s.sibling_groups.push_back(g);
    return s;
  };
  auto hero = [](std::vector<LayoutNode> buttons) {
    // Buttons matter here by their position near an h1, so the heading is added to each page. The
    // vector is a copy, which leaves the caller's nodes unchanged.
    buttons.insert(buttons.begin(), box("h1", 0, 100, 600, 60, "Hero"));
    return page(buttons);
  };
  auto filled = box("button", 0, 140, 120, 40, "Start");
  filled.bg = "rgb(37, 99, 235)";
  auto ghost = box("button", 140, 140, 120, 40, "More");
  ghost.bg = "rgba(0, 0, 0, 0)";
  ghost.bw = 1;
  // Copied after the border is set, so it differs from the ghost only in its white fill, which
  // must still count as a ghost and not as a second filled button.
  auto white_ghost = ghost;
  white_ghost.bg = "rgb(255, 255, 255)";
  // A radius of 24 is half of the 48px height. A div is reported with 60 bytes of text but not
  // with 40, while a heading is reported even with 4.
  auto pill = [](std::size_t bytes, const char* tag) {
    return page({with(box(tag, 0, 0, 300, 48, std::string(bytes, 'a')), [](LayoutNode& n) { n.radius = 24; })});
  };
  // Markers need a leading zero: 01, 02 and 03 are reported, 1, 2 and 3 are not. In the row of
  // edge values only three of the five texts count.
  auto texts = [](std::vector<std::string> all) {
    std::vector<LayoutNode> nodes;
    for (auto& t : all) nodes.push_back(box("span", 0, 0, 30, 20, t));
    return page(nodes);
  };
  // Target size looks at the shorter side, so 23.9 by 40 is reported and 24 by 24 is not. Without
  // text, a 16px wide button is only too small, while an 18px one is also reported for its missing
  // name.
  const std::vector<Case> cases{
      {"scroll within 2px", scroller(502, "", "auto"), {}},
      {"native scrollbar", scroller(503, "", "auto"),
       {"smell scrollbar-native: div 300x500 overflow=auto scrollbar-width=auto scrollbar-color=auto"}},
      {"themed scrollbar", scroller(900, "list", "red blue"),
       {"pass scrollbar-themed: list 300x500 overflow=auto scrollbar-width=auto scrollbar-color=red blue"}},
      {"24 square is fine", page({box("button", 0, 100, 24, 24, "x")}), {}},
      {"23.9 is small", page({box("button", 0, 100, 23.9, 40, "x")}),
       {"smell target-size: 1 actionables smaller than 24px on the short side"}},
      {"all probed lack rings", probed(0, 5, 2), {"break focus-killed: 5/5 probed actionables show no focus ring"}},
      {"some lack rings", probed(3, 2, 2), {"smell focus-killed: 2/5 probed actionables show no focus ring"}},
      {"all show rings", probed(3, 0, 2), {}},
      {"textless 16 wide", page({box("button", 0, 100, 16, 30)}),
       {"smell target-size: 1 actionables smaller than 24px on the short side"}},
      {"textless 18 wide", page({box("button", 0, 100, 18, 30)}),
       {"smell target-size: 1 actionables smaller than 24px on the short side",
        "smell missing-name: 1 actionables have empty accessible name"}},
      {"pill container", pill(60, "div"), {"smell radius-as-container: 1 content nodes use pill radii as containers"}},
      {"short pill", pill(40, "div"), {}},
      {"heading pill", pill(4, "h2"), {"smell radius-as-container: 1 content nodes use pill radii as containers"}},
      {"four clones", animated(4, true), {"recipe cloned-entrance: 4 elements share animation `fade-up`"}},
      {"three clones, unreduced", animated(3, false),
       {"smell motion-unreduced: animations present with no prefers-reduced-motion rule in adopted sheets"}},
      {"still page", page({}), {}},
      {"icon grid", group(3, true, true),
       {"recipe icon-heading-copy-grid: 3 equal-width siblings (~240px) each with heading+graphic",
        "recipe identical-section: 3 equal siblings share border/shadow treatment at y≈300"}},
      {"five cards", group(5, true, true),
       {"recipe identical-section: 5 equal siblings share border/shadow treatment at y≈300"}},
      {"plain pair", group(2, true, true), {}},
      {"primary and ghost", hero({filled, ghost}),
       {"recipe primary-ghost-pair: hero region has exactly one filled button and one bordered ghost"}},
      {"third hero button", hero({filled, ghost, with(ghost, [](LayoutNode& n) { n.x = 300; })}), {}},
      {"white ghost", hero({filled, white_ghost}),
       {"recipe primary-ghost-pair: hero region has exactly one filled button and one bordered ghost"}},
      {"numbered", texts({"01", "02", "03"}), {"recipe numbered-sections: 3 decorative numeric markers (01 / 02 / …)"}},
      {"plain numbers", texts({"1", "2", "3"}), {}},
      {"edge numbers", texts({"0", "0042", "01a", "00001", " 07 "}),
       {"recipe numbered-sections: 3 decorative numeric markers (01 / 02 / …)"}},
  };
  // The control family always closes with the scheme receipt in these cases, so a row expecting
  // nothing really produced that one line.
  run_table(cases, &control_receipts, true);
}

TEST(CollectReceipts, RunsTheFamiliesInOrderAndEndsWithTheScheme) {
  // One page triggers a receipt in each family: the buttons lie within 4px of the origin and are
  // under 24px, and the prose is 12px. The buttons touch without overlapping and have names, which
  // keeps other receipts out of the list.
  auto s = page({with(box("p", 0, 300, 600, 40, "Body"), [](LayoutNode& n) { n.font = 12; }),
                 box("button", 0, 0, 2, 2, "a"), box("button", 1, 2, 2, 2, "b"), box("button", 3, 0, 2, 2, "c")});
  s.viewport.color_scheme = "light";
  s.viewport.bg = "rgb(255, 255, 255)";
  s.viewport.fg = "rgb(0, 0, 0)";
  std::vector<std::string> ids;
  for (const auto& r : collect_receipts(s, package::AUDIT_CONFIG)) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"origin-collapse", "body-size", "target-size", "color-scheme"}));
  // Even a page without nodes yields the scheme receipt, with blank values.
  auto empty = collect_receipts(page({}), package::AUDIT_CONFIG);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].text, "scheme= body-bg= body-fg=");
}

}  // namespace
}  // namespace layout_audit::receipts
