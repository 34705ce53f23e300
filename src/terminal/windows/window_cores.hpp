#pragma once

// A window's terminal core in the application's window registry, the core of
// the command-line wrapper sessions that belong to no window, and the
// terminal's application state.

#include <chrono>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "app_shell/managed_state.hpp"
#include "platform/result.hpp"
#include "terminal/core/core.hpp"

namespace terminal::windows {

// The command-line wrapper sessions' core.
struct WrapperTerminalCore {
  core::SharedTerminalCore core = core::make_shared_core();
};

// The window's core, created empty on first use; a label the registry does
// not know gets a fresh entry, as every registry lookup does. The registry
// lock is held only for the lookup.
platform::Result<core::SharedTerminalCore> terminal_core_for_label(const app_shell::AppHandle& app,
                                                                   std::string_view label);

// Registers the wrapper sessions' core and the login PATH warm-up that a
// window starts when it binds its root.
void manage_terminal_state(app_shell::ManagedState& state);

// On quitting: every session of the process gets SIGTERM, and SIGKILL after
// the grace; waits at most that long.
void stop_every_session(std::chrono::milliseconds grace = config::TerminalTimings{}.stop_grace);

}  // namespace terminal::windows
