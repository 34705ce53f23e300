#pragma once

// The workspace file tree: one walk of a folder with the ignore rules, line
// counts of code files, the largest code files, and the synthetic
// ".WorkspaceBrain" folder that shows the workspace's skills and memories
// from its brain data folder. It is the user's view: dot entries the ignore
// rules let through stay, and the AI file policy is not applied here.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace_files/tree/largest_code_files.hpp"
#include "workspace_files/paths/services.hpp"
#include "workspace_files/ignore/ignore_filter.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/time/clock.hpp"

namespace workspace_files::tree {

inline constexpr std::string_view BRAIN_PORTAL_NAME = ".WorkspaceBrain";
inline constexpr std::size_t LARGEST_FILES_LIMIT = 20;
inline constexpr std::size_t LARGEST_CANDIDATES_CAP = 80;
inline constexpr std::size_t LINE_COUNT_BUFFER_BYTES = 8192;

struct WorkspaceTreeNode {
  std::string name;
  bool is_directory = false;
  std::string path;  // "/" + the path below the walked folder
  std::optional<std::uint64_t> line_count;
  std::optional<std::uint64_t> file_count;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> mtime_ms;
  std::optional<std::vector<WorkspaceTreeNode>> children;
  // A folder deeper than the walks read (paths::MAX_FOLDER_DEPTH): shown,
  // never listed, so its count is unknown (none) and its children none.
  bool past_depth_limit = false;
  // A folder that could not be read (another user's, mode 700), with the
  // system's reason: shown, its count unknown (none) and its children none.
  std::optional<std::string> not_read{};
  friend bool operator==(const WorkspaceTreeNode&, const WorkspaceTreeNode&) = default;
};

struct WorkspaceTreeBuild {
  std::vector<WorkspaceTreeNode> tree;
  std::vector<LargestCodeFile> largest_files;
  std::uint64_t root_file_count = 0;
};

// Every key always written, in the record's order, with null where absent;
// status "unmodified" and the two "lastModified" keys null. A folder past
// the depth limit has one more key last, "depthLimit", the limit, and one
// that could not be read has "notRead", the reason; either way its
// "fileCount" and "children" are null: what it holds was not read.
platform::OrderedJson to_json(const WorkspaceTreeNode& node);
platform::OrderedJson to_json(const WorkspaceTreeBuild& build);

// What the record of an entry without children holds, in place: a wide
// folder's pages write their entries from the listing's own names.
struct TreeEntryFields {
  std::string_view name;
  bool is_directory = false;
  std::string_view path;
  std::optional<std::uint64_t> line_count;
  std::optional<std::uint64_t> file_count;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> mtime_ms;
  bool past_depth_limit = false;
  std::optional<std::string_view> not_read{};
};

// The record `to_json` writes for a node with these fields and no children,
// written compact and appended to `out`.
void append_tree_entry_json(std::string& out, const TreeEntryFields& entry);

// `to_json(node)` written compact, appended to `out` without building the
// JSON value first where the node has no children.
void append_tree_node_json(std::string& out, const WorkspaceTreeNode& node);

// Sorts siblings: the portal first, then folders before files, each by
// Unicode-lowercase name; names equal once folded keep their order.
void sort_tree_nodes(std::vector<WorkspaceTreeNode>& nodes);

// Appends the name as siblings are ordered by it (Unicode lowercase).
void append_folded_tree_name(std::string& out, std::string_view name);

struct TreeBuildServices {
  const paths::BrainDataFolders& brain;
  const LargestCodeFileRules& code_files;
  // When a folder level is read, to tell whether what it was read from had
  // settled by then.
  const platform::time::Clock& clock = platform::time::system_clock();
};

platform::Result<WorkspaceTreeBuild> build_tree_for_dir(const std::filesystem::path& root, std::string_view prefix,
                                                        const TreeBuildServices& services);

// The lines of the file at `path` as a walk counts them ("a\nb" and "a\r\nb"
// are 2, "a\n" is 1, empty is 0); none when it cannot be read, is a link or
// holds a NUL byte. For the few files a caller shows after a walk that
// counted none.
std::optional<std::uint64_t> count_file_lines(const std::filesystem::path& path);

// The ".WorkspaceBrain" folder of `root`, as the tree build adds it; none
// when the brain data folder holds neither skills nor memories.
std::optional<WorkspaceTreeNode> build_brain_portal(const std::filesystem::path& root,
                                                    const paths::BrainDataFolders& brain);

}  // namespace workspace_files::tree
