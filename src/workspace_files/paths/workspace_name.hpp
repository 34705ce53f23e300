#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace workspace_files::paths {

inline constexpr std::string_view WORKSPACE_NAME_REQUIRED_TEXT = "Workspace name is required.";

// A folder-safe form of a name: trimmed, every character other than an ASCII
// letter, digit, "-", "." or "_" becomes one "-", then "-", "." and "_" are
// trimmed from both ends. Letter case is kept. Fails when nothing is left.
platform::Result<std::string> sanitize_workspace_name(std::string_view name);

}  // namespace workspace_files::paths
