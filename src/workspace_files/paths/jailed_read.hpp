#pragma once

// Reading a file that a path from outside named, beneath the folder its
// resolution was held inside. The resolution looked at the path by name; the
// read opens it again from that folder without following any link, so a
// folder swapped for a link in between cannot lead the read outside.

#include <filesystem>
#include <string>

#include "platform/result.hpp"

namespace workspace_files::paths {

// The file's bytes (platform::fs::read_file_inside); a way out of `jail`
// gives PATH_ESCAPES_TEXT.
platform::Result<std::string> read_inside_jail(const std::filesystem::path& jail, const std::filesystem::path& path);

// An error of platform::fs's reads beneath a folder, with its escape
// refusals told as PATH_ESCAPES_TEXT.
std::string escape_as_workspace_text(std::string error);

}  // namespace workspace_files::paths
