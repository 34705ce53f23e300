#pragma once

// The records of one layout snapshot, as the page script sends them: the
// viewport, the kept nodes, the scrollers and the near-equal sibling sets.
// Each is read by the strict record reader (object or positional array,
// unknown keys skipped, null refused except where a field says otherwise)
// and is only read afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json_record/json_record.hpp"

namespace layout_audit::snapshot {

struct LayoutNode {
  std::string tag;
  std::string role;
  std::string ax_role;
  std::string text;
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  std::string ox;
  std::string oy;
  std::vector<double> pad;
  double bw = 0;
  double radius = 0;
  std::string bg;
  std::string color;
  std::string painted_bg;
  double font = 0;
  std::string family;
  double weight = 0;
  std::string tracking;
  std::string transform;
  std::string clip;
  std::string backdrop;
  std::string shadow;
  double outline_w = 0;
  std::int32_t z = 0;
  std::string position;
  std::string filter;
  // Present only on the controls the focus probe reached.
  std::optional<bool> focus_ring;

  bool is_heading() const;
  bool is_actionable() const;

  static const platform::json_record::RecordReader<LayoutNode>& json_reader();
};

struct Viewport {
  double width = 0;
  double height = 0;
  std::string url;
  std::string title;
  std::string color_scheme;
  std::string bg;
  std::string root_bg;
  std::string fg;
  double scroll_w = 0;
  double client_w = 0;
  double scroll_h = 0;
  double client_h = 0;
  bool reduced_motion_pref = false;
  bool reduced_motion_rule = false;

  static const platform::json_record::RecordReader<Viewport>& json_reader();
};

struct Scroller {
  std::string tag;
  std::string role;
  std::string class_name;
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  std::string ox;
  std::string oy;
  std::string sbw;
  std::string sbc;
  double client_h = 0;
  double scroll_h = 0;
  double client_w = 0;
  double scroll_w = 0;

  static const platform::json_record::RecordReader<Scroller>& json_reader();
};

struct SiblingInner {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  std::uint32_t headings = 0;
  std::uint32_t imgs = 0;
  std::uint32_t buttons = 0;
  std::uint32_t text_len = 0;
  double bw = 0;
  double radius = 0;
  bool shadow = false;

  static const platform::json_record::RecordReader<SiblingInner>& json_reader();
};

struct SiblingGroup {
  std::string parent;
  std::uint32_t count = 0;
  double mean_w = 0;
  double y = 0;
  std::vector<SiblingInner> inner;

  static const platform::json_record::RecordReader<SiblingGroup>& json_reader();
};

struct LayoutSnapshot {
  Viewport viewport;
  std::vector<LayoutNode> nodes;
  std::vector<Scroller> scrollers;
  std::vector<SiblingGroup> sibling_groups;
  std::vector<std::string> anim_names;

  // The nodes whose box shows inside the recorded viewport, in order. A
  // node with NaN in its box never passes.
  std::vector<const LayoutNode*> visible_nodes() const;

  static const platform::json_record::RecordReader<LayoutSnapshot>& json_reader();
};

// The in-view test the page script applies to an element's box.
bool in_view(double x, double y, double w, double h, double width, double height);

}  // namespace layout_audit::snapshot
