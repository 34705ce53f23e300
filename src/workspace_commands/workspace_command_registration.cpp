/*
 * Adds each command group to the one table it is given, in a fixed order, and hands back the first
 * failure without trying the groups after it. Nothing here removes groups added before that
 * failure.
 */
#include "workspace_commands/workspace_command_registration.hpp"

#include "workspace_commands/brain/brain_commands.hpp"
#include "workspace_commands/files/diff_review.hpp"
#include "workspace_commands/files/file_commands.hpp"
#include "workspace_commands/index/block_index_commands.hpp"
#include "workspace_commands/terminal/terminal_commands.hpp"

namespace workspace_commands {

platform::Result<void> register_workspace_commands(app_shell::CommandTable& table,
                                                   std::shared_ptr<const WorkspaceCommandServices> services) {
  if (auto added = files::register_file_commands(table, services); !added) return added;
  if (auto added = files::register_diff_review_command(table, services); !added) return added;
  if (auto added = terminal_commands::register_terminal_commands(table, services); !added) return added;
  if (auto added = index::register_block_index_commands(table); !added) return added;
  // The services pointer is moved only in this last call; moving it earlier would hand later
  // groups a null pointer.
  return brain::register_brain_commands(table, std::move(services));
}

}  // namespace workspace_commands
