/*
 * Turns a page's accessibility tree into indented text that a model can read, and hands out refs
 * such as e3 for the controls it may act on. capture_control_map reads the address, the page's
 * WebMCP tools and the tree over DevTools, and render_ax_tree writes the lines and fills the ref
 * map in the same pass. store_control_map then puts the capture into the lane's surface in the
 * session, where later actions look the refs up. Capturing alone leaves the session unchanged, so
 * new refs cannot be used until they are stored.
 */
#include "browser/session/control_map.hpp"

#include <unordered_map>
#include <unordered_set>

#include "platform/text/trim.hpp"

namespace browser {

using platform::Json;

namespace {

// Roles that get a ref. A role missing here is still printed, unless it is silent, but it cannot
// be addressed by ref.
const std::unordered_set<std::string_view>& actionable_roles() {
  static const std::unordered_set<std::string_view> roles = {
      "button",   "link",     "textbox",  "searchbox", "checkbox",   "radio",    "combobox", "listbox",
      "option",   "menuitem", "menuitemcheckbox", "menuitemradio", "tab",  "switch",   "slider",
      "spinbutton", "treeitem", "textarea"};
  return roles;
}

// Roles that only group their children and say nothing by themselves.
const std::unordered_set<std::string_view>& silent_roles() {
  static const std::unordered_set<std::string_view> roles = {
      "none", "generic", "InlineTextBox", "LineBreak", "presentation", "RootWebArea", "WebArea", "group",
      "LayoutTableCell", "LayoutTableRow", "LayoutTable", "Section", "paragraph", "div", "ListMarker"};
  return roles;
}

// Fields of an accessibility node wrap their content: {"role": {"value": "button"}} gives
// "button". Numbers and booleans are written as JSON, and anything missing or of another type
// gives an empty string.
std::string ax_value(const Json& node, std::string_view key) {
  const Json* field = platform::find_member(node, key);
  if (field == nullptr) return {};
  const Json* value = platform::find_member(*field, "value");
  if (value == nullptr) return {};
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number() || value->is_boolean()) return platform::dump_compact(*value);
  return {};
}

// Line breaks become spaces, because the output depends on one line for each node.
std::string ax_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      out += ' ';
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// Lists the states worth knowing, each with a leading space so they can follow the role and name
// directly, as in " checked" or " level=2". States that are off are left out to keep lines short.
std::string node_states(const Json& node) {
  std::string out;
  const Json* props = platform::find_member(node, "properties");
  if (props == nullptr || !props->is_array()) return out;
  for (const Json& prop : *props) {
    const std::string name = prop.value("name", std::string());
    const Json value = prop.value("value", Json::object()).value("value", Json());
    // The browser sends some of these as booleans and others as the string "true", so both count.
    // A half-checked "mixed" box is not shown as checked.
    if ((name == "checked" || name == "selected" || name == "expanded" || name == "pressed") &&
        ((value.is_boolean() && value.get<bool>()) || (value.is_string() && value.get<std::string>() == "true"))) {
      out += " " + name;
    } else if (name == "disabled" && value.is_boolean() && value.get<bool>()) {
      out += " disabled";
    } else if (name == "level" && value.is_number()) {
      out += " level=" + platform::dump_compact(value);
    }
  }
  return out;
}

}  // namespace

std::string render_ax_tree(const Json& nodes, bool with_refs, std::map<std::string, ElementRef>& refs) {
  std::string out;
  if (!nodes.is_array() || nodes.empty()) return out;
  // The nodes come as a flat list linked by ids. The index holds pointers into `nodes`, which must
  // stay unchanged while the tree is walked.
  std::unordered_map<std::string, const Json*> by_id;
  by_id.reserve(nodes.size());
  for (const Json& node : nodes) by_id[node.value("nodeId", std::string())] = &node;
  // The first node without a parent is the root; if each one names a parent, the walk starts at
  // the first node.
  const Json* root = &nodes[0];
  for (const Json& node : nodes) {
    if (!node.contains("parentId")) {
      root = &node;
      break;
    }
  }
  // Numbers follow the order of the printed lines and start at e1 for each render, so a ref has
  // meaning only together with the capture it came from.
  std::size_t next_ref = 1;
  // Depth-first in document order, without recursion: a deep page must not
  // overflow the stack.
  struct Item {
    const Json* node;
    int depth;
    std::string parent_name;
  };
  std::vector<Item> stack{{root, 0, {}}};
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    const Json& node = *item.node;
    const std::string role = ax_value(node, "role");
    const std::string name = std::string(platform::text::trim(ax_value(node, "name")));
    const bool ignored = node.value("ignored", false);
    // By default children keep the depth and parent name of this node. An ignored or silent node
    // therefore adds no indentation, and its children appear where it would have been.
    int child_depth = item.depth;
    std::string name_for_children = item.parent_name;
    if (!ignored) {
      if (role == "StaticText") {
        // Text that only repeats the name above it is dropped: a button "Save" holding the text
        // "Save" prints one line and not two.
        if (!name.empty() && name != item.parent_name) {
          out.append(static_cast<std::size_t>(item.depth) * 2, ' ');
          out += "- text: " + name + "\n";
        }
      } else if (!silent_roles().contains(role)) {
        out.append(static_cast<std::size_t>(item.depth) * 2, ' ');
        out += "- " + role;
        if (!name.empty()) out += " " + ax_quoted(name);
        // Without a backend node id there would be nothing for a later click to resolve, so such a
        // control is printed without a ref.
        if (with_refs && actionable_roles().contains(role) && node.contains("backendDOMNodeId")) {
          const std::string ref = "e" + std::to_string(next_ref++);
          refs[ref] = ElementRef{node.value("backendDOMNodeId", std::int64_t{0}), role, name};
          out += " [" + ref + "]";
        }
        out += node_states(node);
        // A value equal to the name is left out, as it would say the same thing twice.
        if (const std::string value = ax_value(node, "value"); !value.empty() && value != name) {
          out += " value=" + ax_quoted(value);
        }
        out += "\n";
        child_depth = item.depth + 1;
        name_for_children = name;
      } else if (!name.empty() && role != "RootWebArea" && role != "WebArea") {
        // A named but silent node prints nothing, yet its name is passed down, so text below that
        // repeats it is dropped as well. The root is excepted: its name is the page title, and a
        // heading with the same words should still show.
        name_for_children = name;
      }
    }
    const Json* children = platform::find_member(node, "childIds");
    if (children == nullptr || !children->is_array()) continue;
    // Pushed in reverse, since the stack gives back the last one first: children A, B, C are
    // pushed as C, B, A and so printed as A, B, C. Ids that are not in the list are skipped.
    for (auto it = children->rbegin(); it != children->rend(); ++it) {
      if (!it->is_string()) continue;
      auto found = by_id.find(it->get<std::string>());
      if (found != by_id.end()) stack.push_back({found->second, child_depth, name_for_children});
    }
  }
  return out;
}

namespace {

// The page text block of WebMCP tools; empty without tools.
std::string render_webmcp_tools(const std::vector<WebMcpTool>& tools) {
  if (tools.empty()) return {};
  std::string out = "WebMCP tools (call with browser_webmcp):\n";
  for (const auto& tool : tools) {
    out += "- " + tool.name;
    if (!tool.description.empty()) out += ": " + tool.description;
    out += "\n";
    // The script sends null for a tool without a schema, and such a tool gets no input line.
    if (!tool.input_schema.is_null()) out += "  input: " + platform::dump_compact(tool.input_schema) + "\n";
  }
  return out;
}

}  // namespace

// The page's WebMCP tools; none when it advertises none or the read fails.
static std::vector<WebMcpTool> read_webmcp_tools(cdp::CdpPage& page) {
  static constexpr const char* SCRIPT =
      "(() => { const mc = document.modelContext || navigator.modelContext; if (!mc) return '[]';"
      " let tools = mc.tools; if (typeof tools === 'function') tools = tools.call(mc);"
      " if (tools instanceof Map) tools = Array.from(tools.values());"
      " if (!Array.isArray(tools)) tools = tools ? Object.values(tools) : [];"
      " return JSON.stringify(tools.filter(t => t && t.name).map(t => ({name: String(t.name),"
      " description: String(t.description || ''), inputSchema: t.inputSchema || t.input_schema || null}))); })()";
  auto reply = page.call("Runtime.evaluate", {{"expression", SCRIPT}, {"returnByValue", true}});
  std::vector<WebMcpTool> tools;
  if (!reply) return tools;
  const Json value = (*reply)["result"].value("result", Json::object()).value("value", Json());
  // If the page's own tool code threw, there is no string here, and the page simply counts as
  // having no tools.
  if (!value.is_string()) return tools;
  auto parsed = platform::parse_json(value.get<std::string>());
  if (!parsed || !parsed->is_array()) return tools;
  for (const Json& t : *parsed) {
    tools.push_back({t.value("name", std::string()), t.value("description", std::string()),
                     t.value("inputSchema", Json())});
  }
  return tools;
}

// A failed call for the address or the tree fails the capture, while trouble with the tools does
// not: most of the page can be used without them.
platform::Result<ControlCapture> capture_control_map(cdp::CdpPage& page, bool with_refs) {
  ControlCapture capture;
  const Json where = VV_TRY(page.call(
      "Runtime.evaluate",
      {{"expression", "JSON.stringify({url: location.href, title: document.title || ''})"}, {"returnByValue", true}}));
  const Json where_value = where.value("result", Json::object()).value("result", Json::object()).value("value", Json());
  if (where_value.is_string()) {
    if (auto parsed = platform::parse_json(where_value.get<std::string>()); parsed && parsed->is_object()) {
      capture.url = parsed->value("url", std::string());
      capture.title = parsed->value("title", std::string());
    }
  }
  capture.webmcp_tools = read_webmcp_tools(page);
  const Json tree = VV_TRY(page.call("Accessibility.getFullAXTree"));
  // The tree of a long page runs to megabytes: read it in place, never copied.
  static const Json NO_NODES = Json::array();
  // These pointers lead into `tree`, which has to stay alive until rendering is done. A reply
  // without nodes renders as an empty structure and is not an error.
  const Json* result = platform::find_member(tree, "result");
  const Json* nodes = result != nullptr ? platform::find_member(*result, "nodes") : nullptr;
  const std::string structure = render_ax_tree(nodes != nullptr ? *nodes : NO_NODES, with_refs, capture.refs);

  std::string text = "URL: " + capture.url + "\nTitle: " + capture.title + "\n";
  if (const std::string tools = render_webmcp_tools(capture.webmcp_tools); !tools.empty()) text += "\n" + tools;
  text += "\n";
  text += with_refs ? "Page structure (refs on actionable controls):\n" : "Page structure:\n";
  text += structure;
  capture.page_text = std::move(text);
  return capture;
}

// Replaces the lane's refs, address, title and tools together, so that they describe the same
// page, and makes this tab its working tab. The cached snapshot is not touched here; the caller
// sets it separately.
void store_control_map(const cdp::CdpPage& page, const ControlCapture& capture, std::string_view lane) {
  auto session = SESSION().lock();
  if (!session) return;
  LaneSurface& s = surface_mut((*session)->lanes, lane);
  s.working_ws = page.ws_url();
  s.refs = capture.refs;
  s.page_url = capture.url;
  s.page_title = capture.title;
  s.webmcp_tools = capture.webmcp_tools;
}

}  // namespace browser
