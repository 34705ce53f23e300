/*
 * Ties the snapshot structs to their JSON keys and answers the questions the receipt rules ask of
 * a node: whether it is a heading, whether it is a control, and whether it is in view. Each struct
 * has one reader, built on first use and then shared by all callers. Once a snapshot is filled,
 * visible_nodes passes its nodes through in_view and hands out pointers to those that remain. The
 * pointers lead into the snapshot's own list, so they hold only while that list is alive and
 * unchanged.
 */
#include "layout_audit/snapshot/records.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace layout_audit::snapshot {

using platform::json_record::RecordReader;

namespace {

// Exact and case-sensitive comparison against a short fixed list: "h1" matches, "H1" does not. An
// empty value matches none of the lists used here.
template <std::size_t N>
bool one_of(const std::string& value, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

}  // namespace

// Any one of the three sources is enough. Tags stop at h4, so an h5 counts only when its written
// or computed role says "heading".
bool LayoutNode::is_heading() const {
  static constexpr std::array<std::string_view, 4> TAGS{"h1", "h2", "h3", "h4"};
  return one_of(tag, TAGS) || role == "heading" || ax_role == "heading";
}

// Decides which nodes the control rules look at, so a word added to these lists changes the counts
// of many receipts. One match in tag, written role or computed role is enough: a div with the
// written role "tab" qualifies, while one with "tab" only as its computed role does not.
bool LayoutNode::is_actionable() const {
  static constexpr std::array<std::string_view, 5> TAGS{"a", "input", "button", "select", "textarea"};
  static constexpr std::array<std::string_view, 7> ROLES{"tab",     "link",     "radio",    "button",
                                                         "textbox", "checkbox", "searchbox"};
  // The computed role is trusted for fewer words than the written one.
  static constexpr std::array<std::string_view, 4> AX_ROLES{"link", "button", "textbox", "searchbox"};
  return one_of(tag, TAGS) || one_of(role, ROLES) || one_of(ax_role, AX_ROLES);
}

// The function-local static is built once, on the first call, and the language makes that safe
// across threads. The four box numbers are the required keys, since in_view and the geometry rules
// depend on them; everything else is optional. Keys are written in camel case, so "axRole" fills
// ax_role. A new field needs its own entry here to be read from JSON.
const RecordReader<LayoutNode>& LayoutNode::json_reader() {
  static const auto reader = RecordReader<LayoutNode>("LayoutNode")
                                 .optional("tag", &LayoutNode::tag)
                                 .optional("role", &LayoutNode::role)
                                 .optional("axRole", &LayoutNode::ax_role)
                                 .optional("text", &LayoutNode::text)
                                 .required("x", &LayoutNode::x)
                                 .required("y", &LayoutNode::y)
                                 .required("w", &LayoutNode::w)
                                 .required("h", &LayoutNode::h)
                                 .optional("ox", &LayoutNode::ox)
                                 .optional("oy", &LayoutNode::oy)
                                 .optional("pad", &LayoutNode::pad)
                                 .optional("bw", &LayoutNode::bw)
                                 .optional("radius", &LayoutNode::radius)
                                 .optional("bg", &LayoutNode::bg)
                                 .optional("color", &LayoutNode::color)
                                 .optional("paintedBg", &LayoutNode::painted_bg)
                                 .optional("font", &LayoutNode::font)
                                 .optional("family", &LayoutNode::family)
                                 .optional("weight", &LayoutNode::weight)
                                 .optional("tracking", &LayoutNode::tracking)
                                 .optional("transform", &LayoutNode::transform)
                                 .optional("clip", &LayoutNode::clip)
                                 .optional("backdrop", &LayoutNode::backdrop)
                                 .optional("shadow", &LayoutNode::shadow)
                                 .optional("outlineW", &LayoutNode::outline_w)
                                 .optional("z", &LayoutNode::z)
                                 .optional("position", &LayoutNode::position)
                                 .optional("filter", &LayoutNode::filter)
                                 .optional("focusRing", &LayoutNode::focus_ring);
  // The reference stays valid until the program ends, because the reader has static lifetime.
  return reader;
}

// Width and height are required because in_view compares every node with them; without them no
// node could be placed. The scroll and client widths behind the horizontal-overflow rule are
// optional, as are the colours quoted by the colour-scheme receipt.
const RecordReader<Viewport>& Viewport::json_reader() {
  static const auto reader = RecordReader<Viewport>("Viewport")
                                 .required("width", &Viewport::width)
                                 .required("height", &Viewport::height)
                                 .optional("url", &Viewport::url)
                                 .optional("title", &Viewport::title)
                                 .optional("colorScheme", &Viewport::color_scheme)
                                 .optional("bg", &Viewport::bg)
                                 .optional("rootBg", &Viewport::root_bg)
                                 .optional("fg", &Viewport::fg)
                                 .optional("scrollW", &Viewport::scroll_w)
                                 .optional("clientW", &Viewport::client_w)
                                 .optional("scrollH", &Viewport::scroll_h)
                                 .optional("clientH", &Viewport::client_h)
                                 .optional("reducedMotionPref", &Viewport::reduced_motion_pref)
                                 .optional("reducedMotionRule", &Viewport::reduced_motion_rule);
  return reader;
}

// Only the box is required. The client and scroll sizes that decide whether a container overflows
// are optional, and so are the scrollbar width and colour that its receipt quotes.
const RecordReader<Scroller>& Scroller::json_reader() {
  static const auto reader = RecordReader<Scroller>("Scroller")
                                 .optional("tag", &Scroller::tag)
                                 .optional("role", &Scroller::role)
                                 .optional("className", &Scroller::class_name)
                                 .required("x", &Scroller::x)
                                 .required("y", &Scroller::y)
                                 .required("w", &Scroller::w)
                                 .required("h", &Scroller::h)
                                 .optional("ox", &Scroller::ox)
                                 .optional("oy", &Scroller::oy)
                                 .optional("sbw", &Scroller::sbw)
                                 .optional("sbc", &Scroller::sbc)
                                 .optional("clientH", &Scroller::client_h)
                                 .optional("scrollH", &Scroller::scroll_h)
                                 .optional("clientW", &Scroller::client_w)
                                 .optional("scrollW", &Scroller::scroll_w);
  return reader;
}

// Describes one block of a sibling group. The headings and imgs counts feed the icon-grid test,
// and bw and shadow feed the test for identical sections; all four are optional keys, while the
// box is required.
const RecordReader<SiblingInner>& SiblingInner::json_reader() {
  static const auto reader = RecordReader<SiblingInner>("SiblingInner")
                                 .required("x", &SiblingInner::x)
                                 .required("y", &SiblingInner::y)
                                 .required("w", &SiblingInner::w)
                                 .required("h", &SiblingInner::h)
                                 .optional("headings", &SiblingInner::headings)
                                 .optional("imgs", &SiblingInner::imgs)
                                 .optional("buttons", &SiblingInner::buttons)
                                 .optional("textLen", &SiblingInner::text_len)
                                 .optional("bw", &SiblingInner::bw)
                                 .optional("radius", &SiblingInner::radius)
                                 .optional("shadow", &SiblingInner::shadow);
  return reader;
}

// The count is a required key of its own and is not derived here from the length of inner. The
// sibling rule holds count against its limits but tests the entries of inner, so whoever writes
// the JSON must keep the two in step.
const RecordReader<SiblingGroup>& SiblingGroup::json_reader() {
  static const auto reader = RecordReader<SiblingGroup>("SiblingGroup")
                                 .optional("parent", &SiblingGroup::parent)
                                 .required("count", &SiblingGroup::count)
                                 .optional("meanW", &SiblingGroup::mean_w)
                                 .required("y", &SiblingGroup::y)
                                 .optional("inner", &SiblingGroup::inner);
  return reader;
}

// Entry point for a whole snapshot. The viewport is the one required key; the four lists are
// optional. Their order matters to the rules: the first h1 in nodes anchors the hero test, and
// ties between animation names go by their order in anim_names.
const RecordReader<LayoutSnapshot>& LayoutSnapshot::json_reader() {
  static const auto reader = RecordReader<LayoutSnapshot>("LayoutSnapshot")
                                 .required("viewport", &LayoutSnapshot::viewport)
                                 .optional("nodes", &LayoutSnapshot::nodes)
                                 .optional("scrollers", &LayoutSnapshot::scrollers)
                                 .optional("siblingGroups", &LayoutSnapshot::sibling_groups)
                                 .optional("animNames", &LayoutSnapshot::anim_names);
  return reader;
}

// A box must be at least 2 pixels each way and overlap the viewport; touching an edge is not
// enough. In a viewport of 1280 by 800, a box at x -50 with width 60 is kept, as 10 pixels show,
// while one at x -60 with width 60 ends at 0 and is dropped. A box starting at y 800 is dropped
// too.
bool in_view(double x, double y, double w, double h, double width, double height) {
  // Written so that any NaN fails a comparison and drops the box.
  return w >= 2 && h >= 2 && x + w > 0 && y + h > 0 && x < width && y < height;
}

// Keeps the order of nodes, which the rules that stop at a first match rely on. The result is
// computed anew on each call, so callers hold on to it instead of asking again.
std::vector<const LayoutNode*> LayoutSnapshot::visible_nodes() const {
  std::vector<const LayoutNode*> out;
  for (const auto& node : nodes) {
    // Stores the address of the element itself; the loop variable must remain a reference, since a
    // copy would leave the pointer dangling after each step.
    if (in_view(node.x, node.y, node.w, node.h, viewport.width, viewport.height)) out.push_back(&node);
  }
  return out;
}

}  // namespace layout_audit::snapshot
