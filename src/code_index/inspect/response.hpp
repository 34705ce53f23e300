#pragma once

// The inspect response: the one JSON object through which a file's body
// reaches the model when the agent reads it. Pure: it reads its arguments,
// touches no file and never fails. Every object here is written with its keys
// in ascending byte order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code_index/store/records.hpp"
#include "platform/json.hpp"

namespace code_index::inspect {

inline constexpr std::string_view INSPECT_KIND = "virelo_workspace.inspect_file";
inline constexpr std::string_view AGENT_INSTRUCTION =
    "workspace.query returns file matches by path. workspace.read_files seats CURRENT VERSIONS. Mutate with "
    "files.make_edits or files.prepend_or_append_to_exact_match_text using path + exact text from that file.";
inline constexpr std::string_view EDIT_CONTRACT_INSTRUCTION =
    "Use files.make_edits or files.prepend_or_append_to_exact_match_text.";
inline constexpr std::string_view FULL_FILE_LANE = "full_file_chunks";
inline constexpr std::size_t PREVIEW_CHARS = 240;

struct WorkspaceUnit {
  std::optional<std::int64_t> start_line;
  std::optional<std::int64_t> end_line;
  std::optional<std::int64_t> total_lines;
  std::optional<std::int64_t> next_start_line;
  std::string fallback_label;
  std::string path;
  std::string lane;
  std::string kind;
  std::string name;
  std::string secondary_label;
  std::vector<std::string> extra_texts;
  std::string signature_or_header;
  std::string content;
  bool exported = false;
  bool complete_file = false;
};

// store::inspect_units_from_content, as units.
std::vector<WorkspaceUnit> inspect_units_from_content(std::string_view path, std::string_view content);
// The same, taking the text over rather than copying it.
std::vector<WorkspaceUnit> inspect_units_from_owned_content(std::string_view path, std::string&& content);

// A unit's seat key and anchors, in this header for their test of the
// fields an anchor carries.
std::string file_seat_key(const WorkspaceUnit& unit);
platform::Json unit_anchor(const WorkspaceUnit& unit);
platform::Json full_file_chunk_anchor(const WorkspaceUnit& unit);

platform::Json build_workspace_inspect_response(std::string_view path, std::string_view language,
                                                std::string_view status, std::int64_t line_count,
                                                const std::vector<WorkspaceUnit>& units,
                                                std::string_view content_fingerprint);
// The same, moving the shown unit's text into its block rather than copying
// it (the anchors still hold copies).
platform::Json build_workspace_inspect_response(std::string_view path, std::string_view language,
                                                std::string_view status, std::int64_t line_count,
                                                std::vector<WorkspaceUnit>&& units,
                                                std::string_view content_fingerprint);

}  // namespace code_index::inspect
