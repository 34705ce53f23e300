#pragma once

// Workspace windows and their roots: opening a folder in a new workspace
// window, binding a root to a window's state, the window the user works in,
// and "virelo_get_workspace_state".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app_shell/app_handle.hpp"
#include "app_shell/command_table.hpp"
#include "app_shell/window_registry.hpp"
#include "workspace_files/watcher/window_root.hpp"
#include "app_shell/window_shell.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace workspace_windows::lifecycle {

inline constexpr std::string_view OPEN_WORKSPACE_EVENT = "virelo://open-workspace";
inline constexpr std::string_view CODING_WINDOW_PATH_REQUIRED_TEXT = "Tavrin coding window requires a project path.";
inline constexpr std::string_view CODING_RESULT_DROPPED_TEXT =
    "main thread dropped the coding-workspace result channel";
// Never treated as a workspace window.
inline constexpr std::string_view RUNTIME_TRACE_LABEL = "runtime-trace";

// A new workspace window, before it is shown: 1100 x 780, at least 720 x 480,
// the front end's entry page, the application's background.
app_shell::WindowSpec workspace_window_spec(std::string label);

// Builds, paints and shows the window. Main thread only.
platform::Result<void> spawn_workspace_window_with_url_size(const app_shell::AppHandle& app, const std::string& label,
                                                            const std::string& url, int width, int height);

// Opens `path` in a new workspace window. A folder that cannot become the
// window's root leaves no window and no registry entry. Main thread only.
platform::Result<std::pair<std::string, workspace_files::watcher::WorkspaceState>> open_isolated_coding_window_impl(
    const app_shell::AppHandle& app, const std::filesystem::path& path);

// The same from any other thread: the main thread does the work while the
// caller waits.
platform::Result<std::pair<std::string, workspace_files::watcher::WorkspaceState>>
open_isolated_coding_workspace_window(const app_shell::AppHandle& app, std::string_view path);

// The focused window other than "runtime-trace", else "main"; none when
// neither exists.
std::optional<std::string> focused_workspace_window(const app_shell::AppHandle& app);

// "virelo_get_workspace_state".
platform::Result<void> register_workspace_window_commands(app_shell::CommandTable& table);

}  // namespace workspace_windows::lifecycle
