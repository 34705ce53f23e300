/*
 * Pins the layout receipts, such as columns, gutters, overlaps, overflow and repeated borders or
 * padding, and the colour parser. A table pairs small pages with the receipt lines expected from
 * spatial_receipts, which is called directly so that other receipt families add nothing. Many rows
 * come in pairs on either side of a threshold, so changing a limit shows up as a named case. The
 * parser is tested separately on raw colour strings.
 */
#include <gtest/gtest.h>

#include "layout_audit/receipts/receipt.hpp"
#include "../fixture.hpp"

namespace layout_audit::receipts {
namespace {

using namespace layout_audit::testing;

using Case = RuleCase;

// The default 40 by 40 size is not treated as a large control, so it forms no column; the table
// passes a width of 100 where columns are wanted.
LayoutNode button(double x, double y, double w = 40, double h = 40) { return box("button", x, y, w, h, "b"); }
// Takes the node by value and returns the changed copy, so calls can be nested inside a page's
// node list.
LayoutNode bordered(LayoutNode n, double bw = 1) {
  n.bw = bw;
  return n;
}
// The first side is the smallest and the others are 10 larger, so the minimum padding quoted in
// the receipt equals the argument.
LayoutNode padded(std::string tag, double pad) {
  auto n = box(std::move(tag), 0, 0, 300, 100);
  n.pad = {pad, pad + 10, pad + 10, pad + 10};
  return n;
}

TEST(SpatialReceipts, Table) {
  // The pair brackets a 2px allowance over the 1440px page width: 1442 is accepted and 1442.5 is
  // reported, printed as 1442 because ties round to even.
  auto overflow = page({});
  overflow.viewport.scroll_w = 1442.5;
  auto no_overflow = page({});
  no_overflow.viewport.scroll_w = 1442;
  // Seven unnamed graphics stay silent and eight are reported, so the two vectors sit on either
  // side of that limit.
  std::vector<LayoutNode> paths7(7, box("path", 0, 0, 10, 10));
  std::vector<LayoutNode> paths8(8, box("path", 0, 0, 10, 10));
  // A column is labelled with its leftmost x. Lefts 100, 110 and 120 have mean 110 and deviation
  // sqrt(200/3), about 8.16, and the gutter is 400 - (120 + 100) = 180. A left edge 24px away
  // still joins, while 24.5px starts a new column and gives 124.5 - 200 = -75.5, printed as -76.
  // Two controls with deviation 12 are not called ragged, but three with 9.84 are. A small icon
  // inside a 100px button is not an overlap, yet inside a 40px button it is.
  const std::vector<Case> cases{
      {"three at origin", page({button(0, 0, 2, 2), button(1, 2, 2, 2), button(3.9, 0, 2, 2)}),
       {"break origin-collapse: 3 actionables pinned near (0,0)"}},
      {"one at x 4", page({button(0, 0, 2, 2), button(1, 2, 2, 2), button(4, 0, 2, 2)}), {}},
      {"two columns and a gutter",
       page({button(100, 100, 100), button(110, 200, 100), button(120, 300, 100), button(400, 100, 100)}),
       {"structure column: 3 controls at x≈100  x-std=8.16px  row-pitch≈100.0px",
        "smell ragged-column: column 1 x-std 8.2px — rows not aligned",
        "structure column: 1 controls at x≈400  x-std=0.00px  row-pitch≈0.0px",
        "structure gutter: 180px between x-clusters 100 and 400"}},
      {"within tolerance", page({button(100, 0, 100), button(124, 100, 100)}),
       {"structure column: 2 controls at x≈100  x-std=12.00px  row-pitch≈100.0px"}},
      {"beyond tolerance", page({button(100, 0, 100), button(124.5, 100, 100)}),
       {"structure column: 1 controls at x≈100  x-std=0.00px  row-pitch≈0.0px",
        "structure column: 1 controls at x≈124  x-std=0.00px  row-pitch≈0.0px",
        "structure gutter: -76px between x-clusters 100 and 124", "smell no-gutter: clusters collide or kiss (-76px)"}},
      {"ragged three", page({button(100, 0, 100), button(110, 50, 100), button(124, 100, 100)}),
       {"structure column: 3 controls at x≈100  x-std=9.84px  row-pitch≈50.0px",
        "smell ragged-column: column 1 x-std 9.8px — rows not aligned"}},
      {"touching columns", page({button(100, 0, 100), button(200, 0, 100)}),
       {"structure column: 1 controls at x≈100  x-std=0.00px  row-pitch≈0.0px",
        "structure column: 1 controls at x≈200  x-std=0.00px  row-pitch≈0.0px",
        "structure gutter: 0px between x-clusters 100 and 200", "smell no-gutter: clusters collide or kiss (0px)"}},
      {"every row boxed",
       page({bordered(button(100, 0, 100), 2), bordered(button(100, 50, 100)), bordered(button(100, 100, 100)),
             bordered(button(100, 150, 100))}),
       {"structure column: 4 controls at x≈100  x-std=0.00px  row-pitch≈50.0px",
        "smell every-row-boxed: 4/4 stacked controls have a 2px border, radius 0"}},
      {"two scales and overlap", page({button(100, 100, 100), button(500, 500, 20, 20), button(505, 505, 20, 20)}),
       {"structure column: 1 controls at x≈100  x-std=0.00px  row-pitch≈0.0px",
        "structure two-scales: 1 large controls, 2 small hits", "smell hit-overlap: 1 overlapping actionable pairs",
        "smell target-size-free"}},
      {"icon inside a wide button is no overlap", page({button(500, 500, 100, 40), button(510, 505, 24, 24)}),
       {"structure column: 1 controls at x≈500  x-std=0.00px  row-pitch≈0.0px",
        "structure two-scales: 1 large controls, 1 small hits"}},
      {"icon inside a small button overlaps", page({button(500, 500, 40, 40), button(510, 510, 20, 20)}),
       {"smell hit-overlap: 1 overlapping actionable pairs"}},
      {"half-covered wide buttons", page({button(500, 500, 100, 40), button(550, 500, 100, 40)}),
       {"structure column: 1 controls at x≈500  x-std=0.00px  row-pitch≈0.0px",
        "structure column: 1 controls at x≈550  x-std=0.00px  row-pitch≈0.0px",
        "structure gutter: -50px between x-clusters 500 and 550", "smell no-gutter: clusters collide or kiss (-50px)",
        "smell hit-overlap: 1 overlapping actionable pairs"}},
      {"edge flush and below fold", page({button(2, 500, 100), button(600, 880, 40, 40)}),
       {"structure column: 1 controls at x≈2  x-std=0.00px  row-pitch≈0.0px",
        "structure two-scales: 1 large controls, 1 small hits",
        "smell edge-flush: 1 large controls within 8px of the viewport edge",
        "structure below-fold: 1 actionables extend past the viewport"}},
      {"overflow", overflow, {"break horizontal-overflow: document scrollWidth 1442 > clientWidth 1440"}},
      {"no overflow", no_overflow, {}},
      {"seven paths", page(paths7), {}},
      {"eight paths", page(paths8), {"smell paint-without-name: 8 small graphics have geometry but no accessible name"}},
      {"nested cards", page({bordered(box("div", 0, 0, 400, 400)), bordered(box("div", 10, 10, 200, 200)),
                             bordered(box("div", 20, 20, 79, 79))}),
       {"smell nested-cards: 1 bordered nodes sit inside another bordered node"}},
      {"hairline halo", page(std::vector<LayoutNode>(4, with(box("div", 0, 0, 100, 100), [](LayoutNode& n) {
                               // Both the thin border and the shadow are set on four identical
                               // boxes, since the receipt is about the combination.
                               n.bw = 1;
                               n.shadow = "rgba(0, 0, 0, 0.1) 0px 1px 2px 0px";
                             }))),
       {"smell hairline-plus-halo: 4 large nodes combine a hairline border with a drop shadow"}},
      {"one spacing", page({padded("section", 24), padded("article", 24), padded("section", 24.2)}),
       {"smell one-spacing-everywhere: 3 sections share a single padding min 24px"}},
      {"two spacings", page({padded("section", 24), padded("article", 24), padded("section", 24.3)}), {}},
  };
  // The whole list is compared, in order, so an unexpected extra receipt fails a case just as a
  // missing one does.
  for (const auto& c : cases) {
    // A new vector per case keeps one page's receipts out of the next comparison.
    std::vector<Receipt> out;
    spatial_receipts(c.snapshot, package::AUDIT_CONFIG, out);
    std::vector<std::string> expected;
    for (const auto& e : c.expected) {
      // Entries ending in "-free" are notes that a receipt is absent and are dropped here. The
      // absence is still checked, because the remaining list must match exactly.
      if (!std::string(e).ends_with("-free")) expected.push_back(e);
    }
    EXPECT_EQ(receipt_lines(out), expected) << c.name;
  }
}

TEST(ParseRgb, ReadsNumbersOfAnyColourText) {
  struct RgbCase {
    const char* text;
    // No value means the text holds fewer than three usable numbers. With exactly three, alpha
    // becomes 1.
    std::optional<std::array<double, 4>> colour;
  };
  // The parser picks out runs of digits and dots and ignores the words around them. A minus or
  // percent sign is not part of a number, so -5 reads as 5 and 50% as 50. A lone dot and 1.2.3 are
  // skipped, which leaves 1, 2 and 3 in that row.
  for (const auto& c : std::vector<RgbCase>{
           {"rgba(0, 0, 0, 0)", std::array<double, 4>{0, 0, 0, 0}},
           {"rgb(10, 20, 30)", std::array<double, 4>{10, 20, 30, 1}},
           {"rgb(0 0 0 / 50%)", std::array<double, 4>{0, 0, 0, 50}},
           {"color(srgb 1 0.5 0 / 0.4)", std::array<double, 4>{1, 0.5, 0, 0.4}},
           {"rgb(1, . , 2, 1.2.3, 3)", std::array<double, 4>{1, 2, 3, 1}},
           {"rgb(-5, 6, 7)", std::array<double, 4>{5, 6, 7, 1}},
           {"rgb(10, 20)", std::nullopt},
           {"transparent", std::nullopt},
           {"", std::nullopt},
       }) {
    const auto got = parse_rgb(c.text);
    // Stops the test on a mismatch, so the dereferences below run only when both sides hold a
    // colour.
    ASSERT_EQ(got.has_value(), c.colour.has_value()) << c.text;
    if (!got) continue;
    // The extra parentheses are needed because the macro would otherwise split its arguments at
    // the commas inside the braces.
    EXPECT_EQ((std::array<double, 4>{got->r, got->g, got->b, got->a}), *c.colour) << c.text;
  }
}

}  // namespace
}  // namespace layout_audit::receipts
