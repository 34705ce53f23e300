#pragma once

#include <filesystem>
#include <string>

#include "platform/result.hpp"

namespace workspace_files::writes {

// The file's whole text: the operating system's error text, the size cap's
// refusal, or the not-UTF-8 text otherwise.
platform::Result<std::string> read_workspace_text(const std::filesystem::path& path);

}  // namespace workspace_files::writes
