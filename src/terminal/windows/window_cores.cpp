/*
 * Hands out each window's terminal core from the shared window registry, creating it on first
 * request, and registers the terminal's application-wide state. A missing registry and a lock that
 * cannot be taken come back as the same lock error.
 */
#include "terminal/windows/window_cores.hpp"

#include <memory>
#include <string>

#include "app_shell/window_registry.hpp"
#include "terminal/session/login_path.hpp"
#include "terminal/session/session.hpp"
#include "workspace_files/watcher/window_root.hpp"

namespace terminal::windows {

platform::Result<core::SharedTerminalCore> terminal_core_for_label(const app_shell::AppHandle& app,
                                                                   std::string_view label) {
  auto registry = app.get<app_shell::AppRegistry>();
  if (!registry) return platform::fail(app_shell::lock_error());
  auto windows = registry->windows.lock();
  if (!windows) return platform::fail(app_shell::lock_error());
  auto& entry = (**windows)[std::string(label)];
  // Checked and filled under the registry lock, so two callers racing on one label get the same
  // core.
  if (!entry.terminal_core) entry.terminal_core = core::make_shared_core();
  // The cast is unchecked, so whatever fills this slot must store exactly this guarded core type.
  return std::static_pointer_cast<platform::runtime::Guarded<core::NativeTerminalCore>>(entry.terminal_core);
}

void manage_terminal_state(app_shell::ManagedState& state) {
  state.manage(std::make_shared<WrapperTerminalCore>());
  state.manage(std::make_shared<workspace_files::watcher::LoginPathWarmUp>(
      workspace_files::watcher::LoginPathWarmUp{[] { session::warm_user_login_path(); }}));
}

void stop_every_session(std::chrono::milliseconds grace) { session::stop_every_session(grace); }

}  // namespace terminal::windows
