#pragma once

#include <filesystem>
#include <string>

#include "platform/result.hpp"

namespace workspace_files::writes {

// The file's whole text: the operating system's error text, the size cap's
// refusal, or the not-UTF-8 text otherwise. The file is opened beneath
// `jail`, the folder its resolution held it inside, without following links
// (paths::read_inside_jail).
platform::Result<std::string> read_workspace_text(const std::filesystem::path& jail, const std::filesystem::path& path);

}  // namespace workspace_files::writes
