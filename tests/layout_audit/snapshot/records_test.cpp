/*
 * Checks how snapshot records are read from JSON and the rules that pick visible, heading and
 * actionable nodes. Most reader cases go through check_table, which parses the JSON, hands the
 * value to the record's reader and compares the start of the error text. Records may arrive as
 * objects with named fields or as arrays with fields by position, and both forms are covered. The
 * visibility and role tests build nodes directly and need no JSON.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "layout_audit/snapshot/records.hpp"

namespace layout_audit::snapshot {
namespace {

// Reads straight from text, without a parsed value in between. The repeated-key case takes this
// route.
template <class R>
std::string read_error(std::string_view text) {
  auto read = R::json_reader().read_text(text);
  return read ? std::string("(read)") : read.error();
}

template <class R>
std::string value_error(std::string_view text) {
  auto json = platform::parse_json(text);
  // Keeps broken JSON in a table row apart from a refusal by the reader. No row expects this text,
  // so such a row fails.
  if (!json) return "(bad fixture)";
  auto read = R::json_reader().read_value(*json);
  return read ? std::string("(read)") : read.error();
}

struct Case {
  const char* json;
  const char* expected;  // "(read)" or the start of the error
};

// The reader type cannot be deduced from the table and must be named in the call. Only the start
// of the message is compared, so a row can leave out the part it does not want to fix.
template <class R>
void check_table(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const std::string got = value_error<R>(c.json);
    EXPECT_TRUE(got.starts_with(c.expected)) << c.json << " -> " << got;
  }
}

TEST(LayoutNodeReader, FieldsDefaultsAndRefusals) {
  // Only x, y, w and h are required, and unknown keys are ignored. Null is accepted for focusRing,
  // which is optional, but not for tag, which merely has a default. In array form the reported
  // length is the position of the first required field that is missing: two elements give 4,
  // because the three fields after tag can default and x sits at index 4. The value 3000000000 is
  // a whole number but exceeds the i32 maximum of 2147483647.
  check_table<LayoutNode>({
      {R"({"x":1,"y":2,"w":3,"h":4})", "(read)"},
      {R"({"x":1,"y":2,"w":3})", "missing field `h`"},
      {R"({"x":1,"y":2,"w":3,"h":4,"id":{"deep":[1,2]}})", "(read)"},
      {R"({"x":1,"y":2,"w":3,"h":4,"focusRing":null})", "(read)"},
      {R"({"x":1,"y":2,"w":3,"h":4,"tag":null})", "invalid type: null, expected a string"},
      {R"({"x":1,"y":2,"w":3,"h":4,"z":2.5})", "invalid type: floating point `2.5`, expected i32"},
      {R"({"x":1,"y":2,"w":3,"h":4,"z":3000000000})", "invalid value: integer `3000000000`, expected i32"},
      {R"({"x":1,"y":2,"w":3,"h":4,"pad":[1,"2"]})", "invalid type: string"},
      {R"([null,null])", "invalid type: null, expected a string"},
      {R"(["a","","","t",1,2,3,4])", "(read)"},
      {R"(["a","","","t",1,2,3])", "invalid length 7, expected struct LayoutNode with 29 elements"},
      {R"(["a","b"])", "invalid length 4, expected struct LayoutNode with 29 elements"},
      {R"("node")", "invalid type: string \"node\", expected struct LayoutNode"},
      {R"(5)", "invalid type: integer `5`, expected struct LayoutNode"},
  });
  // Compares just the first 21 characters, so the wording after them is left open.
  EXPECT_EQ(read_error<LayoutNode>(R"({"x":1,"x":1,"y":2,"w":3,"h":4})").substr(0, 21), "duplicate field `x` a");
}

TEST(LayoutNodeReader, ReadsEveryFieldByPosition) {
  // The J in the raw string delimiter is needed because colour values contain a parenthesis
  // followed by a quote, which would end a plain raw string. The order of the 29 values is the
  // record's field order, so inserting a field shifts all that follow.
  auto json = platform::parse_json(
      R"J(["button","tab","button","Go",12,20.5,80,30,"visible","auto",[1,2,3,4],1.5,8,"rgb(1, 2, 3)",
          "rgb(0, 0, 0)","rgb(255, 255, 255)",16,"Inter",700,"0.5px","uppercase","text","blur(4px)","none",2,5,
          "relative","none",true])J");
  ASSERT_TRUE(json);
  auto node = LayoutNode::json_reader().read_value(*json);
  ASSERT_TRUE(node) << node.error();
  EXPECT_EQ(node->tag, "button");
  EXPECT_EQ(node->ax_role, "button");
  EXPECT_DOUBLE_EQ(node->y, 20.5);
  EXPECT_EQ(node->pad, (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(node->painted_bg, "rgb(255, 255, 255)");
  EXPECT_DOUBLE_EQ(node->weight, 700);
  EXPECT_EQ(node->backdrop, "blur(4px)");
  EXPECT_DOUBLE_EQ(node->outline_w, 2);
  EXPECT_EQ(node->z, 5);
  EXPECT_EQ(node->focus_ring, std::optional<bool>(true));
  // One more than the record has fields.
  json->push_back(1);
  // All 29 fields read correctly here, so the extra element alone causes the refusal.
  EXPECT_EQ(LayoutNode::json_reader().read_value(*json).error(), "invalid length 30, expected fewer elements in array");
}

TEST(ViewportReader, FieldsDefaultsAndRefusals) {
  // Unlike focusRing on a node, reducedMotionRule is a plain boolean, so null and 1 are both
  // refused. Width and height lead the array form, which is why two elements are enough.
  check_table<Viewport>({
      {R"({"width":1280,"height":800})", "(read)"},
      {R"({"width":1280})", "missing field `height`"},
      {R"({"width":1,"height":2,"reducedMotionRule":null})", "invalid type: null, expected a boolean"},
      {R"({"width":1,"height":2,"reducedMotionRule":1})", "invalid type: integer `1`, expected a boolean"},
      {R"([1280,800])", "(read)"},
      {R"([1280])", "invalid length 1, expected struct Viewport with 14 elements"},
      {R"([])", "invalid length 0, expected struct Viewport with 14 elements"},
      {R"(true)", "invalid type: boolean `true`, expected struct Viewport"},
  });
  auto vp = Viewport::json_reader().read_text(R"({"width":1280,"height":800})");
  ASSERT_TRUE(vp);
  EXPECT_DOUBLE_EQ(vp->width, 1280.0);
  EXPECT_EQ(vp->url, "");
  EXPECT_FALSE(vp->reduced_motion_rule);
}

TEST(ScrollerAndSiblingReaders, FieldsDefaultsAndRefusals) {
  // When several required fields are missing, the first in record order is named: without x and h,
  // the message is about x.
  check_table<Scroller>({
      {R"({"x":0,"y":0,"w":10,"h":10})", "(read)"},
      {R"({"x":0,"y":0,"w":10})", "missing field `h`"},
      {R"({"y":0,"w":10})", "missing field `x`"},
      {R"({"x":0,"y":0,"w":10,"h":10,"sbc":null})", "invalid type: null"},
      {R"(["div","","",1,2])", "invalid length 5, expected struct Scroller with 15 elements"},
  });
  // In the array form count is at index 1 and y at index 3, with the optional mean width between
  // them, so two elements report length 3. A negative count is an integer but outside u32, and
  // gets a different message from 3.5, which has the wrong type.
  check_table<SiblingGroup>({
      {R"({"count":3,"y":10})", "(read)"},
      {R"({"meanW":3})", "missing field `count`"},
      {R"({"count":3.5,"y":1})", "invalid type: floating point `3.5`, expected u32"},
      {R"({"count":-1,"y":1})", "invalid value: integer `-1`, expected u32"},
      {R"(["section",3,240.5,100])", "(read)"},
      {R"(["section",3])", "invalid length 3, expected struct SiblingGroup with 5 elements"},
      {R"({"count":3,"y":1,"inner":null})", "invalid type: null"},
  });
  // The shadow flag accepts only a JSON boolean; neither 1 nor the string "true" is converted.
  check_table<SiblingInner>({
      {R"({"x":0,"y":0,"w":10,"h":10})", "(read)"},
      {R"({"x":0,"y":0,"w":10,"h":10,"shadow":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"x":0,"y":0,"w":10,"h":10,"shadow":"true"})", "invalid type: string"},
      {R"([1,2,3])", "invalid length 3, expected struct SiblingInner with 11 elements"},
  });
}

TEST(VisibleNodes, KeepsOnlyBoxesInsideTheViewport) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Box {
    double x, y, w, h;
    bool visible;
  };
  // A box needs at least 2px of width and must reach past the viewport's edges, not just touch
  // them. At x -10 a width of 10 ends exactly at 0 and is hidden, while 10.1 is shown. At the
  // right edge 99.9 is shown and 100 is hidden. Comparisons with NaN are false, and such boxes
  // must come out hidden.
  const std::vector<Box> boxes{
      {0, 0, 2, 2, true},      {0, 0, 1.9, 10, false}, {-10, 0, 10, 10, false}, {-10, 0, 10.1, 10, true},
      {99.9, 0, 10, 10, true}, {100, 0, 10, 10, false}, {0, 49.9, 10, 10, true}, {0, 50, 10, 10, false},
      {nan, 0, 10, 10, false}, {0, 0, nan, 10, false},
  };
  LayoutSnapshot snapshot;
  snapshot.viewport.width = 100;
  snapshot.viewport.height = 50;
  for (const auto& b : boxes) {
    LayoutNode n;
    n.x = b.x, n.y = b.y, n.w = b.w, n.h = b.h;
    snapshot.nodes.push_back(n);
  }
  // The result holds pointers into snapshot.nodes, so every node must be added before this call; a
  // later push_back could move them.
  const auto visible = snapshot.visible_nodes();
  std::size_t at = 0;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    // Walks both lists together, with at moving on only after a match. This checks order as well
    // as membership: boxes 0, 3, 4 and 6 must appear in that sequence.
    const bool shown = at < visible.size() && visible[at] == &snapshot.nodes[i];
    EXPECT_EQ(shown, boxes[i].visible) << "box " << i;
    if (shown) ++at;
  }
}

TEST(NodeRoles, HeadingAndActionableRules) {
  struct RoleCase {
    const char* tag;
    const char* role;
    const char* ax_role;
    bool heading;
    bool actionable;
  };
  // Tag names are case-sensitive, and h5 is not a heading. A heading role counts in either role
  // field, but the actionable rule is stricter about ax_role: link counts there, while tab and
  // checkbox count only in role.
  for (const auto& c : std::vector<RoleCase>{
           {"h4", "", "", true, false},         {"h5", "", "", false, false},       {"H1", "", "", false, false},
           {"div", "heading", "", true, false}, {"div", "", "heading", true, false}, {"a", "", "", false, true},
           {"div", "tab", "", false, true},     {"div", "", "tab", false, false},    {"div", "", "link", false, true},
           {"div", "", "checkbox", false, false}, {"div", "checkbox", "", false, true}, {"INPUT", "", "", false, false},
       }) {
    LayoutNode n;
    n.tag = c.tag, n.role = c.role, n.ax_role = c.ax_role;
    EXPECT_EQ(n.is_heading(), c.heading) << c.tag << "/" << c.role << "/" << c.ax_role;
    EXPECT_EQ(n.is_actionable(), c.actionable) << c.tag << "/" << c.role << "/" << c.ax_role;
  }
}

}  // namespace
}  // namespace layout_audit::snapshot
