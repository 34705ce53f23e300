#pragma once

#include <filesystem>
#include <string>

#include "platform/result.hpp"
#include "workspace_files/writes/read_text.hpp"

namespace workspace_commands::files {

using workspace_files::writes::read_workspace_text;

// The folder's entries as "dir: name" / "file: name" lines in byte order
// (links not followed), joined by "\n".
platform::Result<std::string> list_workspace_dir(const std::filesystem::path& path);

}  // namespace workspace_commands::files
