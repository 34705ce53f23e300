#pragma once

// The one fixed table of the 22 house tools, their kinds and card labels, and
// the name lookups every other part of the wire uses. Pure functions over
// static data; safe from any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace house_tools::wire {

enum class ToolKind : std::uint8_t {
  FileMutation = 0,
  ReadFiles = 1,
  TerminalRun = 2,
  TerminalControl = 3,
  WorkspaceQuery = 4,
  WebResearch = 5,
  CodebaseResearch = 6,
  QuorvexAnalyze = 7,
  Whiteboard = 8,
  AskQuestion = 9,
  Mcp = 10,
  Snippets = 11,
  Browser = 12,
  Skill = 13,
  Unresolved = 14,
};

struct DesktopAgentToolDef {
  std::string_view name;
  std::string_view description;
  std::span<const std::string_view> aliases;
  ToolKind kind;
};

inline constexpr std::size_t CATALOGUE_SIZE = 22;

// The rows in their fixed order: the provider tools array follows it and
// alias resolution scans it.
std::span<const DesktopAgentToolDef> catalogue();

// Exact, case-sensitive match of the whole name; no trimming or aliases.
const DesktopAgentToolDef* lookup(std::string_view name);

// The house name a model's tool name stands for: trimmed, then exact, then
// with dots as underscores, then by alias (first row in table order).
std::optional<std::string> transport_to_house(std::string_view name);

bool is_browser_house_name(std::string_view name);

// The stored form of a tool name: trimmed, resolved when it resolves.
std::string persist_alias_to_house(std::string_view name);

// The row of a name or of what it resolves to; nullptr for neither.
const DesktopAgentToolDef* resolve_row(std::string_view name);

// Card labels.
std::string running_label(ToolKind kind, std::uint64_t count);
std::string done_label(ToolKind kind);
// The title of a card whose call was stopped ("Terminal stopped").
std::string stopped_label(ToolKind kind);
std::string error_label(ToolKind kind, std::string_view status);

// The wire kind a card of this kind carries ("mutation", "inspect", ...).
std::string_view card_wire_kind(ToolKind kind);

// The kind a wire kind names. Result records of the remote analysis tool
// say "observer" while its cards say "quorvex"; both read as QuorvexAnalyze.
// Unknown texts give Unresolved.
// In this header for the test that every kind's wire kind names it alone.
ToolKind kind_for_wire_kind(std::string_view wire_kind);

inline constexpr std::array<std::string_view, 3> FILE_MUTATION_TOOLS = {
    "files_create_new", "files_make_edits", "files_prepend_or_append_to_exact_match_text"};

bool is_file_mutation_tool(std::string_view house_name);

}  // namespace house_tools::wire
