#pragma once

// The command-line wrapper sessions: started, pumped, fed, stopped and read
// by any window, kept in the one core that belongs to no window. They have no
// watcher, so each gets a small reaper that collects its process as soon as
// it ends; their output is held to the core's output cap.

#include <string_view>

#include "app_shell/command_table.hpp"
#include "platform/result.hpp"

namespace workspace_commands::terminal_commands {

inline constexpr std::string_view CLI_WRAPPER_OUTPUT_EVENT = "cli-wrapper:output";

platform::Result<void> register_cli_wrapper_commands(app_shell::CommandTable& table);

}  // namespace workspace_commands::terminal_commands
