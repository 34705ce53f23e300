#pragma once

// The terminal commands of a window: "virelo_execute_command" (after the
// shell path jail, when a chat is named), "virelo_shell_jail_verdict", the
// two waits, and input, list, stop and read of the window's sessions; and
// the command-line wrapper sessions that belong to no window.
//
// The jail's verdict is a hint over the command's text for the user and the
// agent, not a boundary: the command runs with the user's rights.
// Input is written outside the core's lock, so a session whose input is full
// holds up only its own callers.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/command_table.hpp"
#include "platform/result.hpp"
#include "terminal/core/core.hpp"
#include "workspace_commands/services.hpp"
#include "workspace_commands/terminal/boundary_waits.hpp"

namespace workspace_commands::terminal_commands {

struct TerminalCommandLimits {
  SignalWaitLimits waits;
};

// The window's session input, written with the core's lock released: the
// session is looked up under the lock, the lock dropped, then the bytes
// written. No line ending is added.
platform::Result<std::string> send_input_outside_core_lock(const terminal::core::SharedTerminalCore& core,
                                                           std::string_view session_id, std::string_view input);

platform::Result<void> register_terminal_commands(app_shell::CommandTable& table,
                                                  std::shared_ptr<const WorkspaceCommandServices> services,
                                                  TerminalCommandLimits limits = {});

}  // namespace workspace_commands::terminal_commands
