#pragma once

// The form under which a folder becomes a workspace, and the identity that
// names it on disk.

#include <filesystem>

#include "platform/result.hpp"

namespace workspace_files::paths {

// The folder's canonical path (absolute, links resolved). Refuses what does
// not exist, what is not a folder and the file-system root.
platform::Result<std::filesystem::path> canonical_workspace_path(const std::filesystem::path& path);

// Equal texts, or both canonicalise and name the same folder. A folder that
// does not exist is equivalent only to its own exact text.
bool folders_equivalent(const std::filesystem::path& a, const std::filesystem::path& b);

// The canonical path when there is one, else the path unchanged; it keys a
// workspace's cache folder and its edit attribution.
std::filesystem::path workspace_identity_path(const std::filesystem::path& path);

// "/", "//", "/." and the like: a root with nothing after it.
bool is_filesystem_volume_root(const std::filesystem::path& path);

}  // namespace workspace_files::paths
