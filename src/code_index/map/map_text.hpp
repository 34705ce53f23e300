#pragma once

// The workspace map as the coding agent reads it: the likely-relevant,
// style, largest and recently edited files and a two-level folder tree in
// which the folders of changed files are opened up, each section between
// heavy rules. Pure: everything it prints is handed in.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "code_index/ranking/shortlist_types.hpp"
#include "workspace_files/attribution/edit_attribution.hpp"
#include "workspace_files/tree/largest_code_files.hpp"
#include "workspace_files/tree/tree.hpp"

namespace code_index::map {

using PathSet = std::unordered_set<std::string>;
using workspace_files::tree::LargestCodeFile;
using workspace_files::tree::WorkspaceTreeNode;

inline constexpr std::size_t LARGEST_SHOWN = 5;
inline constexpr std::size_t RECENT_SHOWN = 6;

struct RecentFile {
  std::optional<std::uint64_t> line_count;
  std::string path_key;
  std::uint64_t mtime_ms = 0;
  std::uint64_t size = 0;
  workspace_files::attribution::EditWho who = workspace_files::attribution::EditWho::User;
};

// The heavy rule around a section title: "━━━ TITLE ━━━".
std::string framed(std::string_view title);

// The path as printed: unchanged, or joined to the root when `absolute`.
std::string map_display_path(const std::filesystem::path& root, std::string_view path, bool absolute);

std::string format_path_with_lines(std::string_view display_path, std::optional<std::uint64_t> line_count,
                                   const PathSet& in_context);

// Runs of empty lines cut to one, leading ones dropped, joined with "\n" and
// trimmed.
std::string collapse_blank_runs(const std::vector<std::string>& lines);

std::uint64_t count_visible_files(const std::vector<WorkspaceTreeNode>& nodes);

// The folder keys ("/src/app", "/") holding the changed paths.
PathSet expand_dirs_for_changed_files(const std::vector<std::string>& changed_paths);

std::vector<std::string> format_folder_tree_lines(const std::filesystem::path& root,
                                                  const std::vector<WorkspaceTreeNode>& nodes,
                                                  std::uint64_t visible_files, bool absolute, const PathSet& expand);

struct MapTextInput {
  const std::filesystem::path& root;
  const ranking::ConcernShortlist& shortlist;
  const std::vector<LargestCodeFile>& largest;
  const std::vector<RecentFile>& recent;
  // format_folder_tree_lines of the map's tree, made once for every text of
  // one mint.
  const std::vector<std::string>& folder_tree_lines;
  const PathSet& in_context;
  bool absolute = false;
};

std::string format_workspace_map_text(const MapTextInput& input);

}  // namespace code_index::map
