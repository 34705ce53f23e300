/*
 * Checks the character map drawn from a snapshot, from its parts up to the whole. Table rows fix
 * the label text for a node, small pages built with the fixture fix which cells rasterize fills,
 * and the last tests cover the index and grouping arithmetic. On the 1440 by 900 page the 96 by 32
 * grid has cells of 15 by 28.125 units, and the expected rows and columns follow from that.
 */
#include <gtest/gtest.h>

#include "layout_audit/geometry/geometry.hpp"
#include "layout_audit/occupancy/occupancy.hpp"
#include "platform/text/utf8.hpp"
#include "../fixture.hpp"

namespace layout_audit::occupancy {
namespace {

using namespace layout_audit::testing;

const std::string DOT = "\u00B7";

// The cell at column `c` of a map line (cells are characters, not bytes).
std::string cell(const std::string& line, std::size_t c) {
  // The line is decoded into code points first, since a dot takes two bytes and a byte index would
  // drift after the first one.
  std::u32string wide;
  for (std::size_t i = 0; i < line.size();) {
    const auto s = platform::text::utf8_step(line, i);
    wide.push_back(s.code_point);
    i += s.length;
  }
  std::string out;
  // at() throws when the line has too few characters, so a short line fails the test instead of
  // reading past the end.
  const char32_t ch = wide.at(c);
  if (ch < 0x80) out.push_back(static_cast<char>(ch));
  else if (ch == U'\u00B7') out = DOT;
  else out = "?";
  return out;
}

TEST(CompactLabel, Table) {
  struct LabelCase {
    LayoutNode node;
    std::optional<std::string> marker;
    std::string expected;
  };
  // In the first row the marker is followed by the first word and then by the text around the
  // arrow, four characters before it and three after. At 40 units wide the same kind of button
  // keeps only its marker, or a bullet if it has none. The lengths differ by kind: the status text
  // is cut to 42 characters and the paragraph to 20, while the 33-character heading stays whole.
  const std::vector<LabelCase> cases{
      {box("button", 0, 0, 200, 40, "Next → Checkout"), "e3", "e3 Next ext → Ch"},
      {box("button", 0, 0, 200, 40, "  Sign   in  "), "e1", "e1 Sign"},
      {box("button", 0, 0, 200, 40, "Go"), std::nullopt, "Go"},
      {box("button", 0, 0, 40, 40, "Go"), "e2", "e2"},
      {box("button", 0, 0, 40, 40, "Go"), std::nullopt, "•"},
      {box("a", 0, 0, 300, 40, "  "), "e4", "e4"},
      {box("path", 0, 0, 10, 10), std::nullopt, "•"},
      {box("h3", 0, 0, 10, 10), std::nullopt, "h1"},
      {box("h2", 0, 0, 10, 10, "A long heading that is kept whole"), std::nullopt, "A long heading that is kept whole"},
      {with(box("div", 0, 0, 10, 10, std::string(50, 's')), [](LayoutNode& n) { n.role = "status"; }), std::nullopt,
       std::string(42, 's')},
      {box("p", 0, 0, 10, 10, "Twenty-one characters"), std::nullopt, "Twenty-one character"},
      {box("button", 0, 0, 200, 40, "Wonderful→é and more text after the arrow"), "e12", "e12 Wonderful→é rful→é"},
      {box("button", 0, 0, 200, 40, "→x"), "e1", "e1 →x →x"},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_label(c.node, c.marker), c.expected) << c.node.text;
}

TEST(Rasterize, EmptyPageIsBlank) {
  const auto map = rasterize(page({}), package::AUDIT_CONFIG);
  ASSERT_EQ(map.lines.size(), 32u);
  for (const auto& line : map.lines) EXPECT_EQ(line, std::string(96, ' '));
  EXPECT_EQ(map.controls, 0u);
  EXPECT_DOUBLE_EQ(map.empty_ratio, 1.0);
  const std::string text = map.render("http://x/", "1440x900");
  EXPECT_TRUE(text.starts_with("http://x/  1440x900  empty=100%  controls=0\n+" + std::string(96, '-') + "+\n|"));
  // The title, the top border and the 32 rows each end in a line break, which makes 34; the text
  // does not end with another.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 34);
}

TEST(Rasterize, WideBoxesBecomeDotsAndLabelsSitOnTop) {
  const auto nav = rasterize(page({box("nav", 0, 0, 800, 450, "Menu")}), package::AUDIT_CONFIG);
  for (std::size_t r = 0; r < 32; ++r) {
    for (std::size_t c = 0; c < 96; ++c) {
      // 800 / 15 is 53.3, so column 53 is the last one filled. 450 / 28.125 is exactly 16, yet row
      // 16 stays blank: a box does not fill the cell that starts at its far edge.
      std::string want = r <= 15 && c <= 53 ? DOT : " ";
      if (r == 0 && c < 4) want = std::string(1, "Menu"[c]);
      ASSERT_EQ(cell(nav.lines[r], c), want) << r << "," << c;
    }
  }
  const auto header = rasterize(page({box("header", 0, 0, 800, 450, "  A header label that is long ")}),
                                package::AUDIT_CONFIG);
  // The label is trimmed and cut to 20 characters, the last of them a space, and 76 blanks fill
  // the row. Unlike the nav box, this header gets no dots.
  EXPECT_EQ(header.lines[0], "A header label that " + std::string(76, ' '));
  EXPECT_EQ(header.lines[1], std::string(96, ' '));
}

TEST(Rasterize, WhatTheMapDrops) {
  // A big section of plain content is not drawn; a short label box is.
  const auto section = rasterize(page({box("section", 0, 0, 800, 450, std::string(40, 'x'))}), package::AUDIT_CONFIG);
  EXPECT_DOUBLE_EQ(section.empty_ratio, 1.0);
  // A node left of the viewport starts at column 0; a label at column 90 is cut at the edge.
  const auto edges = rasterize(page({box("p", -50, 0, 60, 20, "Left"), box("p", 1350, 100, 60, 20, "Rightmost")}),
                               package::AUDIT_CONFIG);
  EXPECT_TRUE(edges.lines[0].starts_with("Left "));
  // 100 / 28.125 falls in row 3, and columns 90 to 95 have room for six of the nine letters.
  EXPECT_TRUE(edges.lines[3].ends_with("Rightm"));
  // "|" is never drawn, even on a control.
  const auto bar = rasterize(page({box("button", 100, 100, 40, 40, " | ")}), package::AUDIT_CONFIG);
  EXPECT_EQ(bar.controls, 0u);
  // An icon button inside a textless link is dropped; the link keeps its marker.
  const auto nested = rasterize(page({box("a", 100, 100, 300, 60), box("button", 110, 110, 30, 30)}),
                                package::AUDIT_CONFIG);
  EXPECT_EQ(nested.controls, 1u);
  // Two nodes with one box and text: the first only.
  const auto twins = geometry::collapse({box("p", 10.01, 10, 50, 20, "Same"), box("p", 10.04, 10, 50, 20, "Same"),
                                         box("p", 10.06, 10, 50, 20, "Same")});
  // The count fits positions rounded to one decimal: 10.01 and 10.04 both become 10.0, while 10.06
  // becomes 10.1 and stays.
  EXPECT_EQ(twins.size(), 2u);
}

// With 15 units to a column, 14.99 is still column 0 and 15 is column 1. Negative and not-a-number
// positions go to 0, huge ones to the last column.
TEST(GridIndex, TruncatesSaturatesAndClamps) {
  EXPECT_EQ(grid_index(-50, 1440, 96), 0u);
  EXPECT_EQ(grid_index(14.99, 1440, 96), 0u);
  EXPECT_EQ(grid_index(15, 1440, 96), 1u);
  EXPECT_EQ(grid_index(1e300, 1440, 96), 95u);
  EXPECT_EQ(grid_index(std::numeric_limits<double>::quiet_NaN(), 1440, 96), 0u);
  // An extent of zero must still give a column inside the grid, here the last one.
  EXPECT_EQ(grid_index(5, 0, 96), 95u);
}

TEST(ClustersByX, GroupsWithinTheToleranceOfTheFirst) {
  const std::vector<LayoutNode> nodes{box("a", 124.5, 0, 1, 1), box("a", 100, 0, 1, 1), box("a", 124, 0, 1, 1),
                                      box("a", 300, 0, 1, 1)};
  // The pointers refer into nodes, so that vector must not change while refs is in use.
  std::vector<const LayoutNode*> refs;
  for (const auto& n : nodes) refs.push_back(&n);
  const auto clusters = geometry::clusters_by_x(refs, 24);
  ASSERT_EQ(clusters.size(), 3u);
  // 100 and 124 are exactly 24 apart and share a cluster. 124.5 is only 0.5 from its neighbour but
  // 24.5 from the first, so it starts a new one. The input is unsorted, yet the clusters come out
  // from left to right.
  EXPECT_EQ(clusters[0].size(), 2u);
  EXPECT_DOUBLE_EQ(clusters[1][0].x, 124.5);
  EXPECT_DOUBLE_EQ(clusters[2][0].x, 300);
}

}  // namespace
}  // namespace layout_audit::occupancy
