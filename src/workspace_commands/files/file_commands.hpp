/*
 * Declares the one entry point that adds the file commands to a command table, taking the services
 * they share as read-only and reporting failure through the Result.
 */
#pragma once

// "virelo_read_file", "virelo_read_files", "virelo_list_dir",
// "virelo_write_file", "virelo_create_folder", "virelo_delete_file" and
// "virelo_move_path".

#include <memory>

#include "app_shell/command_table.hpp"
#include "workspace_commands/services.hpp"
#include "platform/result.hpp"

namespace workspace_commands::files {

platform::Result<void> register_file_commands(app_shell::CommandTable& table,
                                              std::shared_ptr<const WorkspaceCommandServices> services);

}  // namespace workspace_commands::files
