#pragma once

// The IPC commands of the desktop utilities: native audio recording and the
// clipboard's file paths.

#include "app_shell/command_table.hpp"
#include "platform/result.hpp"

namespace desktop {

platform::Result<void> register_desktop_utility_commands(app_shell::CommandTable& table);

}  // namespace desktop
