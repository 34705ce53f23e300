#pragma once

// The workspace map of the folder bound to a chat, for callers that know only
// the chat's thread id (the front end, the Tavrin host, workspace research,
// the peer server): the chat's main folder, minted with relative paths, an
// empty folder shown as a tree, and no recent files.

#include <filesystem>
#include <string>
#include <string_view>

#include "code_index/map/mint.hpp"
#include "platform/result.hpp"
#include "workspace_files/paths/services.hpp"

namespace code_index::map {

inline constexpr std::string_view LANE_MAP_NEEDS_THREAD_TEXT = "FOLDER TREE mint requires thread_id (lane bind).";
inline constexpr std::string_view LANE_HOST_MISSING_TEXT = "Chat lane host missing.";
inline constexpr std::string_view LANE_MAP_NO_BIND_TEXT = "Chat `{}` has no folder bind. Cannot mint FOLDER TREE.";
inline constexpr std::string_view LANE_MAP_NOT_DIRECTORY_TEXT = "Bound folder `{}` is not a directory.";
inline constexpr std::string_view LANE_MAP_EMPTY_TEXT = "Workspace map mint returned empty.";

// Blocking: prepares, then mints with the query as the only salience text.
// `lanes` may be null: the chat lane registry was never set up.
platform::Result<WorkspaceMapMintResult> mint_lane_workspace_map(const workspace_files::paths::LaneBindingLookup* lanes,
                                                                 std::string_view thread_id, std::string_view query);

}  // namespace code_index::map
