#pragma once

#include <memory>

#include "app_shell/command_table.hpp"
#include "platform/result.hpp"

namespace app {

// Every subsystem adds the commands it serves. An error means a command drifted
// from the command list, which must stop start-up.
platform::Result<std::shared_ptr<const app_shell::CommandTable>> build_command_table();

}  // namespace app
