#pragma once

#include <memory>

#include "app_shell/command_table.hpp"
#include "workspace_files/paths/services.hpp"
#include "platform/result.hpp"

namespace workspace_files::policy {

// "virelo_set_ai_file_policy", inline.
platform::Result<void> register_ai_file_policy_command(app_shell::CommandTable& table,
                                                       std::shared_ptr<const paths::BrainDataFolders> brain);

}  // namespace workspace_files::policy
