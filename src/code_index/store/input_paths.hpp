#pragma once

// Paths as users and the agent write them, turned into path keys: absolute
// under the root, workspace-rooted ("/src/a.ts") or relative ("src\a.ts"),
// spelled on disk as `workspace_files::paths::input_path_on_disk` reads them.
// "." and ".." segments are collapsed, and a path that climbs out of the
// workspace is refused like any other outside path.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace code_index::store {

// Refuses a path outside the root with "Path is outside the open workspace
// ({root}): {input}".
platform::Result<std::string> normalize_workspace_input_path(const std::filesystem::path& root, std::string_view path);

// The LIKE pattern that matches `literal` itself with ESCAPE '\': "%", "_"
// and "\" each escaped.
std::string escape_like(std::string_view literal);

// The file a stored path key names under `root` (leading slashes dropped).
std::filesystem::path absolute_for_key(const std::filesystem::path& root, std::string_view key);

}  // namespace code_index::store
