#pragma once

// "virelo_review_workspace_diffs": a plain-text report on the files the
// calling window changed, each compared with its content before the first
// change; with "path" or "paths" only those files, each with its line diff.
// A file that held no text before (binary, another encoding, too large) is
// listed as "- /key binary BEFORE -> NOW bytes", with no diff, until it holds
// the bytes kept of it again.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_shell/command_table.hpp"
#include "workspace_commands/services.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace workspace_commands::files {

inline constexpr std::string_view NO_CHANGES_REPORT = "Workspace Diffs\nNo current workspace changes.";

// The workspace keys named by "path" and "paths", sorted, each once.
// In this header for its test of the path forms.
std::vector<std::string> requested_diff_paths(const std::optional<platform::Json>& args);

platform::Result<void> register_diff_review_command(app_shell::CommandTable& table,
                                                    std::shared_ptr<const WorkspaceCommandServices> services);

}  // namespace workspace_commands::files
