#include "app_shell/startup.hpp"

#include <utility>

#include "app_shell/shell_config.hpp"
#include "app_shell/window_registry.hpp"

namespace app_shell {

void register_managed_state(ManagedState& state) {
  // 1. The window registry, empty.
  state.manage(std::make_shared<AppRegistry>());
  // Each of the following joins here, in this order, with its subsystem:
  // 2. chat_lanes::ChatLaneHost, loaded from its bindings file, no app yet;
  // 3. host_chat_turn::house_tool_seating::HouseToolSeatingHost, nothing chosen;
  // 4. host_chat_turn::provider_seat::HostProviderSeat, no provider;
  // 5. native_audio::NativeAudioRegistry;
  // 6. the MCP registry (mcp::new_shared_registry), no servers;
  // 7. tavrin_host::TavrinHostController with its empty job registry;
  // 8. tavrin_host::coding_dispatch::HostTurnDispatch with empty bus tables.
}

platform::Result<void> run_setup_step(const AppHandle& app) {
  // Steps that join here with their subsystems, in this order, before the
  // registry entry below:
  //  1. record the main thread in pick_folder::UI_THREAD_ID;
  //  2. ChatLaneHost::attach_app;
  //  3. manage gateway::GatewayController::default;
  //  4. peer::server::init_peer (its error text fails the setup) and
  //  5. peer::cli::install_path_shim (outcome not examined), which app/run.cpp
  //     calls right after this step, since app_shell cannot reach them;
  //  6. desktop_install::ensure_desktop_install_id ("[desktop-install] " line on error);
  //  7. browser::launch::AGENT_DATA_DIR from the application data directory;
  //  8. browser::launch::APP_HANDLE and APP_HANDLE;
  //  9. browser::cache_janitor::spawn_browser_capture_janitor, detached.
  // There is no self-updater: its service cannot be reached from here.
  auto registry = app.get<AppRegistry>();
  if (!registry) return platform::fail(std::string(REGISTRY_LOCK_FATAL_TEXT));
  VV_TRY(insert_main_window_entry(*registry));

  // A missing window or a refused colour leaves the default look.
  (void)app.shell().set_background(MAIN_WINDOW_LABEL, WINDOW_BACKGROUND);
  return {};
}

namespace {

// The last window closed or an exit was asked for: let long-running work stop
// cleanly. Does not cancel the exit.
void handle_exit_requested(const AppHandle&) {
  // Nothing of the shell's own: the program's way out (stop taking work, seal
  // jobs, stop turns, end terminals and the browser, drain every task, remove
  // the peer session file) runs after this on a thread of its own, set up by
  // the program's start-up.
}

}  // namespace

ShellHooks make_shell_hooks(const std::shared_ptr<WindowShell>& shell,
                            std::shared_ptr<ManagedState> state,
                            std::shared_ptr<const Router> router) {
  std::weak_ptr<WindowShell> weak_shell = shell;
  ShellHooks hooks;
  hooks.on_command = [weak_shell, state, router](CommandCall call) {
    auto shell = weak_shell.lock();
    if (!shell) return;  // the reply handle answers as it is dropped
    router->handle(std::move(call), AppHandle(std::move(shell), state));
  };
  hooks.on_window_destroyed = [state](const std::string& label) {
    if (auto registry = state->get<AppRegistry>()) forget_destroyed_window(*registry, label);
  };
  hooks.on_exit_requested = [weak_shell, state]() {
    if (auto shell = weak_shell.lock()) handle_exit_requested(AppHandle(std::move(shell), state));
  };
  return hooks;
}

}  // namespace app_shell
