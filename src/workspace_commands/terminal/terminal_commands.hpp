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

#include <chrono>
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

inline constexpr std::string_view INPUT_ABANDONED_TEXT =
    "The terminal session ended before its input could be written.";

// The window's session input, written with the core's lock released: the
// session is looked up under the lock, the handle given in dropped, then the
// bytes written on a thread of their own. A write that cannot finish ends
// the call with INPUT_ABANDONED_TEXT once the session has ended (looked at
// every `liveness_check`). No line ending is added.
platform::Result<std::string> send_input_outside_core_lock(terminal::core::SharedTerminalCore core,
                                                           std::string_view session_id, std::string_view input,
                                                           std::chrono::milliseconds liveness_check);

platform::Result<void> register_terminal_commands(app_shell::CommandTable& table,
                                                  std::shared_ptr<const WorkspaceCommandServices> services,
                                                  TerminalCommandLimits limits = {});

}  // namespace workspace_commands::terminal_commands
