/*
 * Checks the finished audit text, its legend and its number formatting by building small pages in
 * memory and comparing exact strings. A page goes through rasterizing and receipt collection, then
 * from_parts joins the results with the snapshot into the package that to_agent_text prints. Other
 * tests pass empty parts to look at the summary or legend alone, or enter through audit_json. The
 * last test ties map and legend together by reading positions back out of the printed text.
 */
#include <gtest/gtest.h>

#include "layout_audit/layout_audit.hpp"
#include "layout_audit/package/format.hpp"
#include "platform/text/utf8.hpp"
#include "../fixture.hpp"

namespace layout_audit::package {
namespace {

using namespace layout_audit::testing;

// Built by appending because the dot is not a single char, so the fill constructor used for blanks
// cannot produce it. The count is in map columns, not bytes.
std::string dots(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "\u00B7";
  return out;
}
std::string blanks(std::size_t n) { return std::string(n, ' '); }

// With 96 columns over 960px and 32 rows over 600px, a cell is 10 by 18.75px. The heading
// therefore spans columns 1 to 30 of rows 0 to 2, and the button columns 1 to 13 of rows 4 to 6.
LayoutSnapshot small_page() {
  auto s = page({with(box("h1", 10, 0, 300, 40, "Hello"), [](LayoutNode& n) { n.font = 32; }),
                 box("button", 16, 80, 120, 40, "Sign in"), box("a", 500, 80, 40, 20, "Help")},
                960, 600);
  s.viewport.url = "http://127.0.0.1/p";
  s.viewport.title = "Small";
  s.viewport.color_scheme = "light";
  s.viewport.bg = "rgb(255, 255, 255)";
  s.viewport.fg = "rgb(0, 0, 0)";
  return s;
}

TEST(AgentText, GoldenSmallPage) {
  const auto s = small_page();
  const AgentPackage package = AgentPackage::from_parts(s, occupancy::rasterize(s, AUDIT_CONFIG),
                                                        receipts::collect_receipts(s, AUDIT_CONFIG));
  EXPECT_EQ(package.title, "Small");
  // The heading's 90 cells and the button's 39, out of 3072, leave about 96% empty. Moving or
  // resizing a box in small_page can change this figure as well as the rows below.
  std::string map = "http://127.0.0.1/p  960x600  empty=96%  controls=2\n+" + std::string(96, '-') + "+\n";
  const std::vector<std::string> rows{
      " Hello" + dots(25) + blanks(65),
      " " + dots(30) + blanks(65),
      " " + dots(30) + blanks(65),
      blanks(96),
      " e1 Sign" + dots(6) + blanks(36) + "e2" + blanks(44),
      " " + dots(13) + blanks(82),
      " " + dots(13) + blanks(82),
  };
  // Rows past the listed seven are blank, which brings the map to its full 32 lines.
  for (std::size_t r = 0; r < 32; ++r) map += "|" + (r < rows.size() ? rows[r] : blanks(96)) + "|\n";
  map += "+" + std::string(96, '-') + "+";
  const std::string expected =
      "━━━ LAYOUT AUDIT ━━━\n" + map +
      "\n\nRECEIPTS\n"
      "  [structure] column               1 controls at x≈16  x-std=0.00px  row-pitch≈0.0px\n"
      "  [structure] two-scales           1 large controls, 1 small hits\n"
      "  [smell] role-collapse        1 unique font sizes on a page with headings — no type hierarchy\n"
      "  [smell] target-size          1 actionables smaller than 24px on the short side\n"
      "  [meta] color-scheme         scheme=light body-bg=rgb(255, 255, 255) body-fg=rgb(0, 0, 0)\n"
      "\nLEGEND\n"
      "  e1     120.0x40.0   @(   16.0,  80.0) Sign in\n"
      "  e2      40.0x20.0   @(  500.0,  80.0) Help\n"
      "━━━ END LAYOUT AUDIT ━━━";
  EXPECT_EQ(package.to_agent_text(), expected);
}

TEST(AgentText, EmptyPageAndRejectedValues) {
  // Only width and height are given, so the other fields fall back to defaults. The empty legend
  // still leaves its blank line before the footer.
  auto empty = audit_json(platform::Json::parse(R"({"viewport":{"width":1440,"height":900}})"));
  ASSERT_TRUE(empty);
  const std::string text = empty->to_agent_text();
  EXPECT_TRUE(text.ends_with("\n\nLEGEND\n\n━━━ END LAYOUT AUDIT ━━━")) << text;
  EXPECT_NE(text.find("\nRECEIPTS\n  [meta] color-scheme         scheme= body-bg= body-fg=\n"), std::string::npos);
  auto rejected = audit_json(platform::Json(42));
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error(), "layout snapshot: evaluate returned neither object nor JSON string");
}

TEST(AgentPackage, SummaryAndLegendForms) {
  struct SizeCase {
    double w, h;
    const char* summary;
  };
  // Sizes round to whole pixels with ties going to the even number: 1440.5 prints as 1440, while
  // 1441.5 prints as 1442.
  for (const auto& c : std::vector<SizeCase>{{1439.6, 900.4, "1440x900"}, {1440.5, 900.5, "1440x900"},
                                             {1441.5, 901.5, "1442x902"}}) {
    EXPECT_EQ(AgentPackage::from_parts(page({}, c.w, c.h), {}, {}).summary, c.summary);
  }
  // Controls are numbered by top edge, then left edge, not by input order: y 10 at x 100, y 10 at
  // x 300, y 10.5, then y 20. The paragraph gets no entry, and the 80-letter name is cut to 70.
  const auto p = AgentPackage::from_parts(
      page({box("button", 200, 10.5, 30, 30, "later"), box("button", 300, 10, 30, 30, std::string(80, 'z')),
            box("a", 100, 10, 400, 60), box("button", 110, 20, 30, 30, "nested"), box("p", 0, 0, 30, 30, "text")}),
      {}, {});
  ASSERT_EQ(p.legend.size(), 4u);
  EXPECT_EQ(p.legend[0], "  e1     400.0x60.0   @(  100.0,  10.0) ");
  EXPECT_EQ(p.legend[1], "  e2      30.0x30.0   @(  300.0,  10.0) " + std::string(70, 'z'));
  EXPECT_TRUE(p.legend[2].ends_with(" later"));
  EXPECT_TRUE(p.legend[3].ends_with(" nested"));
  // This id is 22 characters, wider than its padded column, so it is kept whole and followed by a
  // single space.
  EXPECT_EQ(receipt_line(receipts::Receipt::make(receipts::ReceiptKind::Recipe, "icon-heading-copy-grid", "t")),
            "  [recipe] icon-heading-copy-grid t");
}

TEST(NumberFormat, FixedDecimalsRoundTheExactValueTiesToEven) {
  // Both inputs are exact ties in binary, so they show the even rule itself: 77.5 goes up to 78
  // and 76.5 goes down to 76.
  EXPECT_EQ(fixed(77.5, 0), "78");
  EXPECT_EQ(fixed(76.5, 0), "76");
  EXPECT_EQ(fixed(0.125, 2), "0.12");
  EXPECT_EQ(fixed(1.005, 2), "1.00");  // 1.005 is stored just below
  EXPECT_EQ(fixed(-0.4, 0), "-0");
  EXPECT_EQ(pad_left("12.5", 7), "   12.5");
  // Padding counts characters, not bytes: the two-byte letter still gets two spaces to reach width
  // 3.
  EXPECT_EQ(pad_right("é", 3), "é  ");
  EXPECT_EQ(pad_right("toolongtext", 3), "toolongtext");
}

// Every "e" number the map prints names the control the legend lists under
// that number, at that control's own cell.
TEST(AgentPackage, MapAndLegendAgree) {
  std::vector<LayoutNode> nodes;
  // Odd boxes are narrow, unnamed and 3px higher, so numbering departs from insertion order: the
  // box at (150, 57) comes before the one at (40, 60).
  for (int i = 0; i < 12; ++i) {
    nodes.push_back(box(i % 3 == 0 ? "button" : "a", 40.0 + 110 * (i % 4), 60.0 + 90 * (i / 4) - (i % 2) * 3,
                        i % 2 ? 30 : 100, 30, i % 2 ? "" : "Go " + std::to_string(i)));
  }
  nodes.push_back(box("p", 20, 500, 300, 20, "Some words"));
  const auto s = page(nodes, 960, 600);
  const AgentPackage p = AgentPackage::from_parts(s, occupancy::rasterize(s, AUDIT_CONFIG), {});
  // Must hold before the loop, which uses the legend's length to decide which markers to look for.
  ASSERT_EQ(p.occupancy.controls, p.legend.size());
  for (std::size_t k = 1; k <= p.legend.size(); ++k) {
    const std::string marker = "e" + std::to_string(k);
    // The legend's box for eK.
    const std::string& line = p.legend[k - 1];
    // stod skips the padding blanks and stops at the comma, so the number needs no trimming.
    const double x = std::stod(line.substr(line.find("@(") + 2));
    const double y = std::stod(line.substr(line.find(',', line.find("@(")) + 1));
    // The 3px lift can change the row: y 150 falls in row 8, but y 147 in row 7.
    const std::size_t row = occupancy::grid_index(y, 600, 32);
    const std::size_t col = occupancy::grid_index(x, 960, 96);
    // Cells are characters; the map's dots take two bytes each.
    const std::string& map_line = p.occupancy.lines[row];
    std::size_t byte = 0;
    for (std::size_t c = 0; c < col; ++c) byte += platform::text::utf8_step(map_line, byte).length;
    // The trailing space is part of the match, otherwise e1 would also be satisfied by e10, e11 or
    // e12.
    EXPECT_EQ(map_line.substr(byte, marker.size() + 1), marker + " ")
        << marker << " row " << row << " col " << col << "\n" << p.to_agent_text();
  }
}

}  // namespace
}  // namespace layout_audit::package
