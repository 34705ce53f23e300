#pragma once

// The front end's commands of the workspace tools: "virelo_run_tool" runs a
// workspace tool for a chat against the chat's folder binding, and
// "virelo_mint_lane_workspace_map" mints the map of a chat's main folder.
// Both run on the blocking pool.

#include <memory>

#include "app_shell/command_table.hpp"
#include "platform/result.hpp"
#include "workspace_files/paths/services.hpp"

namespace code_index::commands {

// `lanes` is the chat lane registry's lookup (null when it was never set up).
platform::Result<void> register_workspace_tool_commands(
    app_shell::CommandTable& table, std::shared_ptr<const workspace_files::paths::LaneBindingLookup> lanes);

}  // namespace code_index::commands
