#pragma once

// The parts of start-up and exit that need no display: the managed state in
// its fixed order, the setup step, and the handlers the shell calls back.
// app/run.cpp puts them in order around the GTK shell.

#include <memory>
#include <string>

#include "app_shell/app_handle.hpp"
#include "app_shell/managed_state.hpp"
#include "app_shell/router.hpp"
#include "app_shell/window_shell.hpp"
#include "platform/result.hpp"

namespace app_shell {

// Registers the application-wide state in its fixed order.
void register_managed_state(ManagedState& state);

// Runs on the main thread once the loop is up and the main window exists. An
// error is fatal to start-up.
platform::Result<void> run_setup_step(const AppHandle& app);

// Wires the shell's callbacks to the router and the handlers above. The hooks
// hold the shell weakly, since the shell holds the hooks.
ShellHooks make_shell_hooks(const std::shared_ptr<WindowShell>& shell,
                            std::shared_ptr<ManagedState> state,
                            std::shared_ptr<const Router> router);

}  // namespace app_shell
