#include "house_tools/wire/provider_schema.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "house_tools/wire/catalogue.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::wire {

namespace {

using platform::Json;

Json prop(std::string_view type, std::string_view description) {
  return Json{{"type", type}, {"description", description}};
}

Json string_array(std::string_view description) {
  return Json{{"type", "array"}, {"items", Json{{"type", "string"}}}, {"description", description}};
}

Json bounded_string_array(std::string_view description, int min_items, int max_items) {
  Json array = string_array(description);
  array["minItems"] = min_items;
  array["maxItems"] = max_items;
  return array;
}

Json enum_string(std::vector<std::string_view> values, std::string_view description) {
  Json property = prop("string", description);
  property["enum"] = values;
  return property;
}

// Object schemas are closed; "required" only when something is required.
Json object_schema(Json properties, std::vector<std::string_view> required = {}) {
  Json schema{{"type", "object"}, {"additionalProperties", false}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = required;
  return schema;
}

constexpr std::string_view SEATED_PATH_DESCRIPTION =
    "Workspace path from the tool result lane. Omit when only one file is seated — architecture targets it.";
constexpr std::string_view SESSION_SLOT_DESCRIPTION =
    "Optional TERMINAL STATUS board slot when two or more sessions are live. Omit when only one is live — "
    "architecture targets it.";
constexpr std::string_view MCP_BASE_DESCRIPTION =
    "Call a tool on a configured MCP server. Pass the server id and tool name plus a JSON arguments object.";

Json schema_workspace_read_files() {
  return object_schema(
      {{"paths", bounded_string_array("Exact workspace-root file paths to read together in this call.", 1, 8)}},
      {"paths"});
}

Json schema_workspace_query() {
  return object_schema(
      {{"query", prop("string", "Natural keywords or phrase. Soft-ranked — dump terms freely.")},
       {"queries", bounded_string_array("Optional extra keywords; merged into one soft bag with query.", 1, 8)}},
      {"query"});
}

Json schema_insert_at_exact_text() {
  return object_schema(
      {{"path", prop("string", SEATED_PATH_DESCRIPTION)},
       {"exact_text", prop("string", "Exact substring already in that file.")},
       {"text", prop("string", "Text to insert immediately before or after the matched span.")},
       {"prepend_or_append", enum_string({"prepend", "append"},
                                         "prepend = insert before exact_text. append = insert after exact_text.")},
       {"occurrence",
        prop("string", "Omit when the span is unique. 1-based match index when several matches exist.")}},
      {"exact_text", "text", "prepend_or_append"});
}

Json schema_research_codebase() {
  return object_schema({{"question", prop("string", "The standalone repo-aware question to research.")}},
                       {"question"});
}

Json schema_quorvex_analyze() { return object_schema(Json::object()); }

Json schema_terminal_run() {
  return object_schema(
      {{"command",
        prop("string",
             "cwd persists across terminal.run calls — `cd <dir>` stays in effect for subsequent bare commands. To "
             "run from a subfolder, `cd <dir>` first, or prefix: `cd <dir> && <command>`. Workspace-root paths "
             "(`/src/foo`) are the bound folder. In zsh, quote globs: --include=\"*.js\" not --include=*.js. "
             "Example: npm run build.")},
       {"purpose", prop("string",
                        "What answer are you hoping to gain from this terminal command? One concrete question the "
                        "result should settle.")},
       {"background", prop("boolean",
                           "Optional. Set true to keep a finite command running after this wake. Long-running "
                           "commands background automatically.")}},
      {"command", "purpose"});
}

Json schema_terminal_send() {
  return object_schema(
      {{"session_id", prop("string", SESSION_SLOT_DESCRIPTION)},
       {"input", prop("string",
                      "Exact text to send to stdin. Include a trailing newline when submitting a prompt response.")}},
      {"input"});
}

Json schema_browser_interact() {
  return object_schema(
      {{"action", enum_string({"click", "type"}, "click = click the target; type = fill the target with text.")},
       {"target", prop("string", "Live [e#] ref like e7, or a CSS selector escape hatch.")},
       {"text", prop("string", "type: text to type into the target. Required for type.")},
       {"submit", prop("boolean", "type: when true, press Enter after typing.")}},
      {"action", "target"});
}

Json schema_browser_nav() {
  return object_schema(
      {{"action", enum_string({"read_url", "go_back", "go_forward"},
                              "read_url = read current URL + title; go_back / go_forward = history.back() / "
                              "history.forward().")}},
      {"action"});
}

Json open_arguments(std::string_view description) {
  return Json{{"type", "object"}, {"additionalProperties", true}, {"description", description}};
}

Json schema_browser_webmcp() {
  return object_schema(
      {{"tool", prop("string", "Exact WebMCP tool name from the live browser section.")},
       {"arguments",
        open_arguments("JSON arguments matching that tool's input schema. Pass {} when the tool takes none.")}},
      {"tool", "arguments"});
}

Json schema_skill_use() {
  return object_schema(
      {{"skill", prop("string",
                      "Skill name to load. Create or edit skills as markdown files in /.WorkspaceBrain/skills via "
                      "terminal.")}},
      {"skill"});
}

Json schema_whiteboard() {
  Json order = prop("integer", "Optional. Array order is used if omitted.");
  order["minimum"] = 1;
  order["maximum"] = 8;
  Json scene = object_schema(
      {{"order", std::move(order)},
       {"scene", prop("string",
                      "Describe what to draw in this scene. Include any labels that should appear in the image.")},
       {"heroCaption", prop("string", "Optional 2-8 word caption rendered outside the image by the player.")},
       {"heroCaptionPlacement",
        enum_string({"below", "above", "left", "right"},
                    "Optional caption placement. Prefer below unless the visual clearly needs another placement.")},
       {"mode", enum_string({"object", "diagram"},
                            "Use object for a single subject, diagram for a flow or comparison.")}},
      {"scene"});
  Json scenes{{"type", "array"},
              {"minItems", 1},
              {"maxItems", 8},
              {"items", std::move(scene)},
              {"description",
               "Scene beats rendered top-to-bottom in the side panel. One clear idea per scene. 8 max."}};
  return object_schema({{"scenes", std::move(scenes)}}, {"scenes"});
}

Json schema_snippets_stash() {
  return object_schema({{"content", prop("string", "Exact text to keep.")},
                        {"note", prop("string", "Optional short note for later search.")}},
                       {"content"});
}

Json schema_snippets_search() {
  return object_schema({{"id", prop("string", "Exact snippet id — returns full content.")},
                        {"query", prop("string", "Search content and note. Ignored when id is set.")},
                        {"limit", prop("number", "Max text-search results (1–50). Default 20.")}});
}

std::string join_first(const std::vector<std::string>& items, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

std::string mcp_call_description(const std::vector<McpServerEntry>& servers) {
  std::vector<std::string> labels;
  for (const auto& server : servers) {
    const std::string_view id = platform::text::trim(server.id);
    if (id.empty()) continue;
    std::string_view name = server.name ? platform::text::trim(*server.name) : std::string_view();
    labels.emplace_back(name.empty() ? id : name);
  }
  if (labels.empty()) return std::string(MCP_BASE_DESCRIPTION);
  if (labels.size() <= 3) return "User has available: " + join_first(labels, 3) + ". Call discover for full details.";
  return "User has available: " + join_first(labels, 3) + " +" + std::to_string(labels.size() - 3) +
         ". Call discover for full details.";
}

std::string research_web_description() {
  return "Search the public web in one round. Architecture searches DuckDuckGo for your lookups (up to " +
         std::to_string(RESEARCH_LOOKUP_CAP) +
         "), opens the top pages, and returns one grounded brief. Use for current facts, docs, package/tooling "
         "truth, or source-backed writing. Deep multi-file workspace questions use research_codebase, not this tool. "
         "This tool is research_web.";
}

Json schema_files_create_new() {
  return object_schema(
      {{"path", prop("string", "Exact workspace-relative file path, e.g. src/components/ComparePanel.jsx.")},
       {"content", prop("string", "Full content of the new file.")}},
      {"path", "content"});
}

Json schema_files_make_edits() {
  Json edit = object_schema(
      {{"path", prop("string", SEATED_PATH_DESCRIPTION)},
       {"exact_text_to_replace", prop("string", "Use the smallest unique span to change.")},
       {"replacement_text", prop("string", "Replacement text. Use \"\" to delete the matched span.")},
       {"occurrence", prop("string",
                           "Omit when the span is unique. 1-based match index when several matches exist. all = "
                           "every match.")}},
      {"exact_text_to_replace", "replacement_text"});
  return object_schema(
      {{"edits", Json{{"type", "array"},
                      {"items", std::move(edit)},
                      {"description", "Edit triples, applied in order. Same keys on every item."}}},
       {"previous_file_reads_no_longer_needed",
        string_array("Optional. Prior workspace_read_files paths that this edit makes unnecessary. Architecture "
                     "drops those FILE seats on the rewake. Omit or [] to keep them.")}},
      {"edits"});
}

Json schema_browser_inspect() {
  return object_schema(
      {{"url", prop("string", "http(s)://, file://, localhost, or absolute local path.")},
       {"full_page", prop("boolean", "Capture full scrollable page. Defaults to false (viewport).")},
       {"delay_seconds", prop("number", "Optional settle delay before capture (0–10, default 2).")}},
      {"url"});
}

Json schema_browser_view() {
  return object_schema(
      {{"action", enum_string({"scroll", "screenshot", "wait", "layout_audit"},
                              "scroll = move the viewport; screenshot = capture the tab; wait = sleep for settle; "
                              "layout_audit = map the page's layout and list its design findings.")},
       {"amount_px", prop("integer", "scroll: window scroll delta in pixels (default 600).")},
       {"selector", prop("string", "scroll: optional CSS selector to scrollIntoView instead of window scroll.")},
       {"full_page", prop("boolean", "screenshot: capture full scrollable page. Defaults to false.")},
       {"delay_seconds", prop("number", "screenshot: optional settle delay before capture (0–10, default 0).")},
       {"seconds", prop("number", "wait: seconds to wait (0–10, default 1).")}},
      {"action"});
}

Json schema_ask_question() {
  Json option = object_schema(
      {{"id", prop("string", "Stable identifier for this option.")},
       {"label", prop("string", "Display text for this option. Append (Recommended) when first and recommended.")}},
      {"id", "label"});
  Json question = object_schema(
      {{"id", prop("string", "Stable identifier for this question.")},
       {"prompt", prop("string", "The question text. Do not list the options inside the prompt.")},
       {"options", Json{{"type", "array"},
                        {"minItems", 2},
                        {"items", std::move(option)},
                        {"description",
                         "Selectable answers. If you recommend one, list it first and append (Recommended) to its "
                         "label."}}},
       {"allow_multiple",
        prop("boolean", "When true, the user may select more than one option. Defaults to false.")}},
      {"id", "prompt", "options"});
  return object_schema(
      {{"questions", Json{{"type", "array"},
                          {"minItems", 1},
                          {"items", std::move(question)},
                          {"description",
                           "One or more clarifying questions for the user. The user can always type a custom "
                           "answer outside the listed options."}}}},
      {"questions"});
}

}  // namespace

Json schema_mcp_call(const std::vector<McpServerEntry>& servers) {
  std::vector<std::string> ids;
  for (const auto& server : servers) {
    std::string id(platform::text::trim(server.id));
    if (id.empty() || std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
    ids.push_back(std::move(id));
  }
  Json server = prop("string", "Configured MCP server id.");
  if (!ids.empty()) {
    server["description"] = "Configured MCP server id. One of: " + join_first(ids, ids.size()) + ".";
    server["enum"] = ids;
  }
  return object_schema(
      {{"server", std::move(server)},
       {"tool", prop("string",
                     "Exact tool name from that server's catalog, or \"discover\" to list tools on the given server "
                     "id.")},
       {"arguments",
        open_arguments("JSON arguments object for the selected MCP tool. Pass {} when it takes none.")}},
      {"server", "tool", "arguments"});
}

namespace {

Json schema_research_web() {
  Json queries = bounded_string_array("Public web lookups to research together in one round (max " +
                                          std::to_string(RESEARCH_LOOKUP_CAP) + ").",
                                      1, static_cast<int>(RESEARCH_LOOKUP_CAP));
  return object_schema({{"queries", std::move(queries)},
                        {"allowed_domains", string_array("Optional domains to restrict results to.")},
                        {"excluded_domains", string_array("Optional domains to exclude.")}},
                       {"queries"});
}

Json schema_terminal_stop() { return object_schema({{"session_id", prop("string", SESSION_SLOT_DESCRIPTION)}}); }

}  // namespace

std::optional<Json> parameters_for(std::string_view name) {
  if (name == "workspace_read_files") return schema_workspace_read_files();
  if (name == "workspace_query") return schema_workspace_query();
  if (name == "terminal_run") return schema_terminal_run();
  if (name == "terminal_send") return schema_terminal_send();
  if (name == "terminal_stop") return schema_terminal_stop();
  if (name == "browser_inspect_page") return schema_browser_inspect();
  if (name == "browser_interact") return schema_browser_interact();
  if (name == "browser_view") return schema_browser_view();
  if (name == "browser_nav") return schema_browser_nav();
  if (name == "browser_webmcp") return schema_browser_webmcp();
  if (name == "research_codebase") return schema_research_codebase();
  if (name == "quorvex_analyze") return schema_quorvex_analyze();
  if (name == "research_web") return schema_research_web();
  if (name == "files_create_new") return schema_files_create_new();
  if (name == "files_make_edits") return schema_files_make_edits();
  if (name == "files_prepend_or_append_to_exact_match_text") return schema_insert_at_exact_text();
  if (name == "skill_use") return schema_skill_use();
  if (name == "user_explain_with_whiteboard") return schema_whiteboard();
  if (name == "user_ask_question") return schema_ask_question();
  if (name == "mcp_call") return schema_mcp_call({});
  if (name == "user_snippets_stash") return schema_snippets_stash();
  if (name == "user_snippets_search") return schema_snippets_search();
  return std::nullopt;
}

std::vector<Json> mint_provider_tools(const std::vector<std::string>& seated_names,
                                      const std::vector<McpServerEntry>& servers) {
  const std::unordered_set<std::string> seated(seated_names.begin(), seated_names.end());
  std::vector<Json> tools;
  for (const auto& row : catalogue()) {
    if (!seated.contains(std::string(row.name))) continue;
    std::optional<Json> parameters = row.name == "mcp_call" ? schema_mcp_call(servers) : parameters_for(row.name);
    if (!parameters) continue;
    std::string description;
    if (row.name == "research_web") {
      description = research_web_description();
    } else if (row.name == "mcp_call") {
      description = mcp_call_description(servers);
    } else {
      description = std::string(row.description);
    }
    tools.push_back(Json{{"type", "function"},
                         {"function", Json{{"name", row.name},
                                           {"description", std::move(description)},
                                           {"parameters", std::move(*parameters)}}}});
  }
  return tools;
}

}  // namespace house_tools::wire
