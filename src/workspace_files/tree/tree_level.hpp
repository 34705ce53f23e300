#pragma once

// One folder of the workspace tree at a time, so a window shows the first
// level of a large workspace at once and each folder's entries when it is
// opened, instead of waiting for (and carrying across the bridge) the whole
// walk. A folder with very many entries answers in pages that each fit a
// byte budget; the reply says where the next page starts.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace_files/tree/folder_listing.hpp"
#include "workspace_files/tree/tree.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace workspace_files::tree {

// What one page of entries may take as JSON: a few hundred rows, which the
// window converts and draws without a visible pause (twice this held a
// 100k-entry folder's window for about 0.6 s under load).
inline constexpr std::size_t TREE_PAGE_BYTE_BUDGET = 48 * 1024;
inline constexpr std::string_view NOT_A_TREE_PATH_TEXT = "Not a folder of the workspace: ";
// A folder below the root that cannot be opened or listed: its tree path,
// then the system's reason.
inline constexpr std::string_view FOLDER_NOT_READ_TEXT = "The folder {} could not be read: {}";
// "{}" is the depth limit.
inline constexpr std::string_view FOLDER_PAST_DEPTH_LIMIT_TEXT = "Folders deeper than {} levels are not read.";

// `folder` is a tree path ("/" or "" for the root, "/src/lib" below it).
// Each folder on the way is opened without following links, so a path can
// name nothing outside the root.
platform::Result<TreeLevelPage> list_tree_level(const std::filesystem::path& root, std::string_view folder,
                                                std::size_t offset, std::size_t byte_budget,
                                                const TreeBuildServices& services);

}  // namespace workspace_files::tree
