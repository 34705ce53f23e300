#pragma once

// A window's workspace root: the canonical folder a window works in, bound to
// its registry entry together with a fresh file watcher.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app_shell/app_handle.hpp"
#include "app_shell/window_registry.hpp"
#include "workspace_files/watcher/watcher.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace workspace_files::watcher {

// A window's root as the front end sees it.
struct WorkspaceState {
  bool active = false;
  std::string root_path;
  friend bool operator==(const WorkspaceState&, const WorkspaceState&) = default;
};

// "active", then "rootPath".
platform::OrderedJson to_json(const WorkspaceState& state);

// The watcher services every window's watcher gets. The desktop registers
// them as application state once the code index can serve the watcher;
// without them a watcher does no index work.
struct WindowWatcherServices {
  WatcherServices services;
};

// Starts the background probe of the user's login-shell PATH, so that the
// window's first command does not wait for the login shell. The terminal
// subsystem registers it as application state.
struct LoginPathWarmUp {
  std::function<void()> start;
};

// The front end's view of a root: inactive without one.
WorkspaceState state_of(const std::optional<std::filesystem::path>& root);

// Binds `root` to a window's state; the caller holds the registry lock and
// passes the window's entry. A real change gives the window a new watcher,
// empty pre-change contents, a fresh terminal core, cleared edit attribution
// for the old and the new root and tree generation 1, and starts the login
// PATH warm-up; the same root again changes nothing. The
// replaced watcher finishes what it had queued on a thread of its own, so the
// caller's registry lock is never held while it drains.
platform::Result<WorkspaceState> set_workspace_root(app_shell::WindowWorkspaceState& state,
                                                    const std::filesystem::path& root,
                                                    const app_shell::AppHandle& window);

// Lets a window's root go, as closing its folder does: the watcher stops (on
// a thread of its own, as when the root is replaced), the terminal core and
// with it the folder's terminal sessions are released, and the pre-change
// contents and the root's edit attribution are dropped. A window without a
// root is left as it is. The caller holds the registry lock.
void clear_workspace_root(app_shell::WindowWorkspaceState& state);

}  // namespace workspace_files::watcher
