#pragma once

// Registers every workspace command built so far.

#include <memory>

#include "app_shell/command_table.hpp"
#include "workspace_commands/services.hpp"
#include "platform/result.hpp"

namespace workspace_commands {

platform::Result<void> register_workspace_commands(app_shell::CommandTable& table,
                                                   std::shared_ptr<const WorkspaceCommandServices> services);

}  // namespace workspace_commands
