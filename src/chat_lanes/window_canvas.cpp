/*
 * Binds a folder as a window's workspace root through the shared window registry, passing any
 * failure back to the caller.
 */
#include "chat_lanes/window_canvas.hpp"

#include <string>
#include <utility>

#include "workspace_files/watcher/window_root.hpp"

namespace chat_lanes {

platform::Result<void> project_canvas_from_folder(const app_shell::AppHandle& app,
                                                  app_shell::AppRegistry& registry, std::string_view window_label,
                                                  const std::filesystem::path& folder) {
  auto windows = registry.windows.lock();
  if (!windows) return platform::fail(app_shell::lock_error());
  // Indexing creates the label's entry before the folder is judged, so a refused folder can still
  // leave a new entry behind.
  auto bound = workspace_files::watcher::set_workspace_root((**windows)[std::string(window_label)], folder, app);
  if (!bound) return platform::fail(std::move(bound.error()));
  return {};
}

}  // namespace chat_lanes
