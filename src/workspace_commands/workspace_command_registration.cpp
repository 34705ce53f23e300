#include "workspace_commands/workspace_command_registration.hpp"

#include "workspace_commands/files/file_commands.hpp"

namespace workspace_commands {

platform::Result<void> register_workspace_commands(app_shell::CommandTable& table,
                                                   std::shared_ptr<const WorkspaceCommandServices> services) {
  return files::register_file_commands(table, std::move(services));
}

}  // namespace workspace_commands
