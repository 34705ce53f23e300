#pragma once

// The workspace map of one bound folder: the files the conversation most
// likely concerns (two salience texts ranked and merged), the style files
// among them, the largest code files, the recently edited files and the
// folder tree, with everything the AI file policy hides left out. Blocking
// (file walk, SQLite); callers run it on the blocking pool.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "code_index/map/map_text.hpp"
#include "code_index/ranking/shortlist_types.hpp"
#include "code_index/store/build.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace code_index::map {

inline constexpr std::size_t MERGED_CODE_LIMIT = 20;
inline constexpr std::size_t MERGED_STYLE_LIMIT = 5;
inline constexpr std::size_t SHOWN_CODE_LIMIT = 15;
inline constexpr std::size_t LARGEST_QUERY_LIMIT = 10;

struct WorkspaceMapMintOpts {
  std::string folder_name;
  std::vector<std::string> in_context_paths;
  std::vector<std::string> changed_paths;
  bool include_recent = false;
  bool empty_as_tree = false;
  bool absolute_paths = false;
};

struct WorkspaceMapMintResult {
  std::string workspace_file_tree;
  std::vector<std::string> likely_relevant_paths;
  std::string extended_file_tree;
  std::string folder_tree;
  bool workspace_has_source_files = false;
};

// Only the cache folder and the tree build can fail; a failed ranking or
// largest-files query leaves its rows out.
platform::Result<WorkspaceMapMintResult> mint_workspace_map_result(const std::filesystem::path& root,
                                                                   std::string_view first_text,
                                                                   std::string_view second_text,
                                                                   const WorkspaceMapMintOpts& opts);

// What the first map of a folder just opened would walk and read, done
// ahead of it: the folder's tree is walked and kept when a watcher vouches
// for it (nothing is walked otherwise: a walk no watcher covers would not be
// kept), and the tables of its index are read. Blocking.
void prepare_first_map(const std::filesystem::path& root);

// Builds the folder's index when it is not current, as the map would, so a
// turn can do it first where the person sees `progress` and can stop it:
// once `stop` is cancelled the build ends at its next file and rolls back.
// Blocking; waits for the folder's index lock like every other writer.
platform::Result<void> make_map_index_ready(const std::filesystem::path& root, const store::BuildProgress& progress,
                                            const platform::runtime::CancellationToken& stop);

// The entry the chat turn calls before a coding wake, one folder at a time.
inline platform::Result<WorkspaceMapMintResult> mint_workspace_map(const std::filesystem::path& root,
                                                                   std::string_view last_user_text,
                                                                   std::string_view last_assistant_text,
                                                                   const WorkspaceMapMintOpts& opts) {
  return mint_workspace_map_result(root, last_user_text, last_assistant_text, opts);
}

// Code files of both rankings (first, then second) up to 20, then style files
// up to 5; a path taken once is never taken again.
// In this header for its test of the caps and the order.
ranking::ConcernShortlist merge_shortlists(const ranking::ConcernShortlist& first,
                                           const ranking::ConcernShortlist& second);

// The six newest code files of the tree walked at `root` (larger first on
// equal times, then in the tree's order), their lines counted from the disk,
// not yet attributed (every `who` is User).
std::vector<RecentFile> newest_recent_candidates(const std::filesystem::path& root,
                                                 const std::vector<WorkspaceTreeNode>& nodes);


}  // namespace code_index::map
