#pragma once

// Workspace windows and their roots: opening a folder in a new workspace
// window, binding a root to a window's state, the window the user works in,
// and "virelo_get_workspace_state".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib_sections/app_handle.hpp"
#include "lib_sections/command_table.hpp"
#include "lib_sections/state_and_structs.hpp"
#include "lib_sections/tree_watcher_watcher.hpp"
#include "lib_sections/window_shell.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace lib_sections {

inline constexpr std::string_view OPEN_WORKSPACE_EVENT = "virelo://open-workspace";
inline constexpr std::string_view CODING_WINDOW_PATH_REQUIRED_TEXT = "Tavrin coding window requires a project path.";
inline constexpr std::string_view CODING_RESULT_DROPPED_TEXT = "main thread dropped the coding-workspace result channel";
// Never treated as a workspace window.
inline constexpr std::string_view RUNTIME_TRACE_LABEL = "runtime-trace";

// A window's root as the front end sees it.
struct WorkspaceState {
  bool active = false;
  std::string rootPath;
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

// A new workspace window, before it is shown: 1100 x 780, at least 720 x 480,
// the front end's entry page, the application's background.
WindowSpec workspace_window_spec(std::string label);

// Builds, paints and shows the window. Main thread only.
platform::Result<void> spawn_workspace_window_with_url_size(const AppHandle& app, const std::string& label,
                                                            const std::string& url, int width, int height);

// Opens `path` in a new workspace window. Main thread only.
platform::Result<std::pair<std::string, WorkspaceState>> open_isolated_coding_window_impl(const AppHandle& app,
                                                                                          std::string_view path);

// The same from any other thread: the main thread does the work while the
// caller waits.
platform::Result<std::pair<std::string, WorkspaceState>> open_isolated_coding_workspace_window(const AppHandle& app,
                                                                                               std::string_view path);

// Binds `root` to a window's state; the caller holds the registry lock and
// passes the window's entry. A real change gives the window a new watcher,
// empty pre-change contents, cleared edit attribution for the old and the new
// root and tree generation 1; the same root again changes nothing.
platform::Result<WorkspaceState> set_workspace_root(WindowWorkspaceState& state, std::string_view root,
                                                    const AppHandle& window);

// The focused window other than "runtime-trace", else "main"; none when
// neither exists.
std::optional<std::string> focused_workspace_window(const AppHandle& app);

// "virelo_get_workspace_state".
platform::Result<void> register_workspace_window_commands(CommandTable& table);

}  // namespace lib_sections
