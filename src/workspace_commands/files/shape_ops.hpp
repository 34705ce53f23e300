#pragma once

// The file-system half of create, delete and move. A move never overwrites
// anything: the rename refuses an existing target, and when the rename
// cannot be done (another file system) the copy creates every entry
// exclusively, keeps symbolic links as links and refuses special files
// before anything is copied, so a source is only removed once all of it
// exists at the target.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace workspace_commands::files {

// Renames without replacing; 0 or an errno value. Tests inject a failure
// to reach the copy fallback.
using RenameNoReplace = std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

platform::Result<void> create_workspace_folder(const std::filesystem::path& target);

// Refuses, with the path-depth text, to put something at `target` below
// `root` whose deepest folder would sit deeper than the tree walks: a folder
// (`folder`) counts itself and the `below` levels of folders under it.
platform::Result<void> refuse_too_deep(const std::filesystem::path& root, const std::filesystem::path& target,
                                       bool folder, std::size_t below = 0);

// How many levels of folders lie under `folder` (0 for an empty folder or a
// file), counted no further than `limit` + 1; links are not followed.
std::size_t folder_levels_below(const std::filesystem::path& folder, std::size_t limit);

// Removes a file, a link (never what it names) or a folder with its tree.
platform::Result<void> delete_workspace_entry(const std::filesystem::path& target);

// `source_form` and `target_form` are the workspace forms used in messages.
platform::Result<void> move_workspace_entry(const std::filesystem::path& source, std::string_view source_form,
                                            const std::filesystem::path& target, std::string_view target_form,
                                            const RenameNoReplace& rename = rename_no_replace);

}  // namespace workspace_commands::files
