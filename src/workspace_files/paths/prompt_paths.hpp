#pragma once

// How paths are written for the model: in prompts, the workspace map and
// receipts, a file inside the workspace appears as "/src/a.rs".

#include <filesystem>
#include <string>
#include <string_view>

namespace workspace_files::paths {

// The folder as lossy text with "/" separators and no trailing "/"; the root
// folder gives the empty text.
// In this header for its table of cases.
std::string folder_root_key(const std::filesystem::path& folder);

// "/" + the path relative to `root` when it lies inside; a path with a single
// leading "/" outside the root as it is; any other path in workspace form.
std::string workspace_prompt_path(const std::filesystem::path& root, std::string_view path);

// An absolute path in the prompt form when both folders name the same root,
// else the path as written (trimmed, "/" separators).
std::string receipt_path_for_inspect(std::string_view path, const std::filesystem::path& first_folder,
                                     const std::filesystem::path& second_folder);

}  // namespace workspace_files::paths
