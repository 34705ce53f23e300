#include "house_tools/wire/catalogue.hpp"

#include <algorithm>

#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace house_tools::wire {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view READ_FILES_ALIASES[] = {
    "workspace.read_files", "workspace.read_file", "workspace_read_file", "deduzuzu.inspect_file",
    "deduzuzu_inspect_file", "inspect_file", "read_file", "read_files", "read", "files.read_files",
    "files_read_files"};
constexpr std::string_view QUERY_ALIASES[] = {"workspace.query", "deduzuzu.query",      "deduzuzu_query",
                                              "query",           "deduzuzu.find_files", "deduzuzu.search_text"};
constexpr std::string_view TERMINAL_RUN_ALIASES[] = {"terminal.run", "terminal_command", "run_terminal",
                                                     "workspace.command.run"};
constexpr std::string_view TERMINAL_SEND_ALIASES[] = {"terminal.send"};
constexpr std::string_view TERMINAL_STOP_ALIASES[] = {"terminal.stop"};
constexpr std::string_view INSPECT_PAGE_ALIASES[] = {"browser.inspect_page", "browser.navigate", "browser_navigate",
                                                     "inspect_page",         "browse_page",      "inspect",
                                                     "navigate"};
constexpr std::string_view INTERACT_ALIASES[] = {"browser.click", "browser_click", "browser.type", "browser_type"};
constexpr std::string_view VIEW_ALIASES[] = {"browser.scroll",     "browser_scroll", "browser.screenshot",
                                             "browser_screenshot", "browser.wait",   "browser_wait"};
constexpr std::string_view NAV_ALIASES[] = {"browser.read_url", "browser_read_url",  "browser.go_back",
                                            "browser_go_back",  "browser.go_forward", "browser_go_forward"};
constexpr std::string_view WEBMCP_ALIASES[] = {"browser.webmcp"};
constexpr std::string_view CODEBASE_ALIASES[] = {"research.codebase"};
constexpr std::string_view QUORVEX_ALIASES[] = {"quorvex.analyze"};
constexpr std::string_view WEB_ALIASES[] = {"research.web", "web.research", "web_research"};
constexpr std::string_view CREATE_ALIASES[] = {"files.create_new", "newfile.create", "micro_mutation.create_file",
                                               "file.create", "create_file"};
constexpr std::string_view EDITS_ALIASES[] = {
    "files.make_edits",          "micro_mutation.begin",       "micro_mutation.apply",
    "micro_mutation.apply_remaining", "micro_mutation.replace_block", "micro_mutation.remove_block",
    "micro_mutation.replace_full_file", "edit_block_ids",          "edit_block_id",
    "edit_block",                "edit_blocks",                "block_id",
    "block_ids",                 "file.edit"};
constexpr std::string_view INSERT_ALIASES[] = {
    "files.prepend_or_append_to_exact_match_text", "edit.prepend_to_block", "edit.append_to_block",
    "micro_mutation.insert_before_block", "micro_mutation.insert_after_block", "prepend_to_block",
    "append_to_block", "prepend_block", "append_block", "edit_prepend_to_block", "edit_append_to_block"};
constexpr std::string_view SKILL_ALIASES[] = {"skill.use"};
constexpr std::string_view WHITEBOARD_ALIASES[] = {"user.explain_with_whiteboard", "explain_with_whiteboard"};
constexpr std::string_view ASK_ALIASES[] = {"user.ask_question", "ask_question"};
constexpr std::string_view MCP_ALIASES[] = {"mcp.call", "mcp.use", "mcp.search"};
constexpr std::string_view STASH_ALIASES[] = {"user.snippets.stash", "UserTools.snippets.stash",
                                              "UserTools_snippets_stash", "housetools.user.stash_snippet"};
constexpr std::string_view SEARCH_ALIASES[] = {"user.snippets.search", "UserTools.snippets.search",
                                               "UserTools_snippets_search", "housetools.user.search_snippets",
                                               "housetools.user.read_snippet"};

constexpr DesktopAgentToolDef ROWS[CATALOGUE_SIZE] = {
    {"workspace_read_files",
     "Read exact workspace file paths. Seats full file content on the tool result by path.", READ_FILES_ALIASES,
     ToolKind::ReadFiles},
    {"workspace_query",
     "Rank workspace files for natural keywords (names, symbols, path stems, concerns).\n"
     "Returns a short BEST MATCHES path list. Prefer LIKELY RELEVANT paths when they already cover the hunt.\n"
     "Use workspace_read_files to load file bodies.",
     QUERY_ALIASES, ToolKind::WorkspaceQuery},
    {"terminal_run",
     "Run a terminal command in the workspace. Native PTY — real shell, builds, tests, dev servers. Long-running "
     "commands background automatically.",
     TERMINAL_RUN_ALIASES, ToolKind::TerminalRun},
    {"terminal_send",
     "Send input to a live terminal that is blocked for input. Omit session_id when one session is live. When "
     "several are live, pass the TERMINAL STATUS board slot.",
     TERMINAL_SEND_ALIASES, ToolKind::TerminalControl},
    {"terminal_stop",
     "Stop a live terminal. Omit session_id when one session is live. When several are live, pass the TERMINAL "
     "STATUS board slot.",
     TERMINAL_STOP_ALIASES, ToolKind::TerminalControl},
    {"browser_inspect_page",
     "Open a URL in the agent browser. Architecture seats the live browser section (page text + structure + [e#] "
     "refs) and the browser_interact / browser_view / browser_nav tools. The tab auto-releases after a few idle "
     "non-browser turns. The receipt confirms success + screenshot; page data lives in the live section.",
     INSPECT_PAGE_ALIASES, ToolKind::Browser},
    {"browser_interact",
     "Act on a control in the live working browser tab by [e#] ref. Only available once browser_inspect_page opened "
     "a tab — architecture seats this tool only when a tab is loaded.\n"
     "\n"
     "Actions:\n"
     "- click: click a control by live [e#] ref (e.g. e7). CSS selector escape hatch via target.\n"
     "- type: fill a control by live [e#] ref. submit: true presses Enter after typing.",
     INTERACT_ALIASES, ToolKind::Browser},
    {"browser_view",
     "Viewport ops on the live working browser tab. Only available once browser_inspect_page opened a tab — "
     "architecture seats this tool only when a tab is loaded.\n"
     "\n"
     "Actions:\n"
     "- scroll: window scroll by amount_px (default 600), or scrollIntoView a CSS selector.\n"
     "- screenshot: capture the working tab. full_page captures the whole scrollable page.\n"
     "- wait: sleep seconds (0–10, default 1) for settle.\n"
     "- layout_audit: measure the rendered page: a character map of the viewport, design findings (alignment, "
     "type sizes, text contrast, focus rings, motion) and a legend of the controls with their boxes.",
     VIEW_ALIASES, ToolKind::Browser},
    {"browser_nav",
     "Read or move history on the live working browser tab. Only available once browser_inspect_page opened a tab "
     "— architecture seats this tool only when a tab is loaded. No args.\n"
     "\n"
     "Actions:\n"
     "- read_url: read the working tab's current URL + title (cheap typed state check).\n"
     "- go_back / go_forward: history.back() / history.forward() on the working tab.",
     NAV_ALIASES, ToolKind::Browser},
    {"browser_webmcp",
     "Call a WebMCP tool registered on the live page (document.modelContext). Architecture seats this only when the "
     "page has tools — they are listed in the live browser section. Pass the exact tool name and a JSON arguments "
     "object matching that tool's input schema. Not mcp.call: these run in the tab, not on a remote MCP server.",
     WEBMCP_ALIASES, ToolKind::Browser},
    {"research_codebase",
     "Research this codebase. Returns a repo-aware brief for codebase questions, architecture discovery, and "
     "dependency understanding.",
     CODEBASE_ALIASES, ToolKind::CodebaseResearch},
    {"quorvex_analyze",
     "Analyze the codebase and return a structured overview (file count, architecture summary).", QUORVEX_ALIASES,
     ToolKind::QuorvexAnalyze},
    {"research_web",
     "Search the public web in one round. Architecture searches DuckDuckGo for your lookups, opens the top pages, "
     "and returns one grounded brief. Use for current facts, docs, package/tooling truth, or source-backed writing. "
     "Deep multi-file workspace questions use research_codebase, not this tool. This tool is research_web.",
     WEB_ALIASES, ToolKind::WebResearch},
    {"files_create_new", "Create a new file with full content at an exact workspace-relative path.", CREATE_ALIASES,
     ToolKind::FileMutation},
    {"files_make_edits",
     "Apply exact-text edit triples to workspace files, applied in order. Use the smallest unique span to change. "
     "Use \"\" replacement to delete the matched span. Optional previous_file_reads_no_longer_needed lists prior "
     "read paths this edit makes unnecessary — those FILE seats drop on the rewake.",
     EDITS_ALIASES, ToolKind::FileMutation},
    {"files_prepend_or_append_to_exact_match_text",
     "Insert text immediately before or after an exact substring already in a workspace file. prepend = before, "
     "append = after.",
     INSERT_ALIASES, ToolKind::FileMutation},
    {"skill_use",
     "Load a skill into this thread only when you need it. Create or edit skills as markdown files in the skills "
     "folder via terminal.",
     SKILL_ALIASES, ToolKind::Skill},
    {"user_explain_with_whiteboard",
     "Generate an explanation using a whiteboard that opens to the right of the chat for the user. Send 1 - 8 "
     "'scenes' describing what you'd like drawn in each. The system will draw and display them. Use when "
     "appropriate for explanation format or when requested by the user.",
     WHITEBOARD_ALIASES, ToolKind::Whiteboard},
    {"user_ask_question",
     "Ask the user a structured multiple-choice question when you hit a real decision fork you cannot resolve from "
     "context or defaults. Use instead of listing options in chat. Each question needs at least 2 options; put "
     "your recommendation first with (Recommended). Do not use for things you can answer from the workspace.",
     ASK_ALIASES, ToolKind::AskQuestion},
    {"mcp_call",
     "Call a tool on a configured MCP server. Pass the server id and tool name plus a JSON arguments object.",
     MCP_ALIASES, ToolKind::Mcp},
    {"user_snippets_stash", "Stash a reusable snippet into the user's snippet library.", STASH_ALIASES,
     ToolKind::Snippets},
    {"user_snippets_search", "Search the user's snippet library for reusable snippets.", SEARCH_ALIASES,
     ToolKind::Snippets},
};

struct Labels {
  std::string_view running;
  std::string_view done;
  std::string_view stopped;
  std::string_view failed;
  std::string_view wire_kind;
};

constexpr Labels LABELS[] = {
    {"Applying changes", "Applied", "Apply stopped", "Apply failed", "mutation"},
    {"Inspecting", "Inspected", "Inspect stopped", "Inspect failed", "inspect"},
    {"Terminal", "Terminal", "Terminal stopped", "Terminal failed", "terminal"},
    {"Terminal", "Terminal", "Terminal stopped", "Terminal failed", "terminal_control"},
    {"Searching", "Searched", "Search stopped", "Search failed", "query"},
    {"Web search", "Web search", "Web Search stopped", "Web Search failed", "research"},
    {"Workspace research", "Workspace research", "Research stopped", "Research failed", "workspace_research"},
    {"Quorvex", "Quorvex complete", "Quorvex stopped", "Quorvex failed", "quorvex"},
    {"Whiteboard", "Whiteboard", "Whiteboard stopped", "Whiteboard failed", "whiteboard"},
    {"Ask Question", "Answered Question", "Ask stopped", "Ask failed", "ask"},
    {"MCP Call", "MCP Call", "MCP Call stopped", "MCP Call failed", "mcp"},
    {"Snippets", "Snippets", "Snippet stopped", "Snippet failed", "snippet"},
    {"Agent Browser", "Agent Browser", "Agent Browser stopped", "Agent Browser failed", "browser"},
    {"Skill", "Skill", "Skill stopped", "Skill failed", "skill"},
    {"Working", "Working", "Stopped", "Failed", "reject"},
};

const Labels& labels_of(ToolKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return LABELS[index < std::size(LABELS) ? index : static_cast<std::size_t>(ToolKind::Unresolved)];
}

}  // namespace

std::span<const DesktopAgentToolDef> catalogue() { return ROWS; }

const DesktopAgentToolDef* lookup(std::string_view name) {
  for (const auto& row : ROWS) {
    if (row.name.size() == name.size() && row.name == name) return &row;
  }
  return nullptr;
}

std::optional<std::string> transport_to_house(std::string_view name) {
  const std::string_view trimmed = platform::text::trim(name);
  if (trimmed.empty()) return std::nullopt;
  if (lookup(trimmed) != nullptr) return std::string(trimmed);
  if (trimmed.find('.') != std::string_view::npos) {
    std::string underscored(trimmed);
    std::replace(underscored.begin(), underscored.end(), '.', '_');
    if (lookup(underscored) != nullptr) return underscored;
  }
  for (const auto& row : ROWS) {
    for (std::string_view alias : row.aliases) {
      if (alias == trimmed) return std::string(row.name);
    }
  }
  return std::nullopt;
}

bool is_browser_house_name(std::string_view name) {
  const auto house = transport_to_house(name);
  if (!house) return false;
  const DesktopAgentToolDef* row = lookup(*house);
  return row != nullptr && row->kind == ToolKind::Browser;
}

std::string persist_alias_to_house(std::string_view name) {
  const std::string_view trimmed = platform::text::trim(name);
  if (trimmed.empty()) return {};
  if (auto house = transport_to_house(trimmed)) return *house;
  return std::string(trimmed);
}

const DesktopAgentToolDef* resolve_row(std::string_view name) {
  const std::string_view trimmed = platform::text::trim(name);
  if (trimmed.empty()) return nullptr;
  if (const DesktopAgentToolDef* row = lookup(trimmed)) return row;
  if (auto house = transport_to_house(trimmed)) return lookup(*house);
  return nullptr;
}

std::string running_label(ToolKind kind, std::uint64_t count) {
  std::string label(labels_of(kind).running);
  if ((kind == ToolKind::WebResearch || kind == ToolKind::CodebaseResearch) && count > 1) {
    label += " · " + std::to_string(count);
  }
  return label;
}

std::string done_label(ToolKind kind) { return std::string(labels_of(kind).done); }

std::string stopped_label(ToolKind kind) { return std::string(labels_of(kind).stopped); }

std::string error_label(ToolKind kind, std::string_view status) {
  const bool cancelled = platform::text::ascii_eq_ignore_case(platform::text::trim(status), "cancelled");
  return std::string(cancelled ? labels_of(kind).stopped : labels_of(kind).failed);
}

std::string_view card_wire_kind(ToolKind kind) { return labels_of(kind).wire_kind; }

ToolKind kind_for_wire_kind(std::string_view wire_kind) {
  if (wire_kind == "observer") return ToolKind::QuorvexAnalyze;
  for (std::size_t i = 0; i + 1 < std::size(LABELS); ++i) {
    if (LABELS[i].wire_kind == wire_kind) return static_cast<ToolKind>(i);
  }
  return ToolKind::Unresolved;
}

bool is_file_mutation_tool(std::string_view house_name) {
  return std::find(FILE_MUTATION_TOOLS.begin(), FILE_MUTATION_TOOLS.end(), house_name) != FILE_MUTATION_TOOLS.end();
}

}  // namespace house_tools::wire
