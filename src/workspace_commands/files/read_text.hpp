#pragma once

#include <filesystem>
#include <string>

#include "platform/result.hpp"

namespace workspace_commands::files {

// The file's whole text: the operating system's error text, the size cap's
// refusal, or the not-UTF-8 text otherwise.
platform::Result<std::string> read_workspace_text(const std::filesystem::path& path);

// The folder's entries as "dir: name" / "file: name" lines in byte order
// (links not followed), joined by "\n".
platform::Result<std::string> list_workspace_dir(const std::filesystem::path& path);

}  // namespace workspace_commands::files
