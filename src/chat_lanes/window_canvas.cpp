#include "chat_lanes/window_canvas.hpp"

#include <string>
#include <utility>

#include "workspace_files/paths/canonical.hpp"
#include "workspace_files/watcher/window_root.hpp"

namespace chat_lanes {

platform::Result<void> project_canvas_from_folder(const app_shell::AppHandle& app,
                                                  app_shell::AppRegistry& registry, std::string_view window_label,
                                                  std::string_view folder) {
  auto windows = registry.windows.lock();
  if (!windows) return platform::fail(app_shell::lock_error());
  auto bound = workspace_files::watcher::set_workspace_root((**windows)[std::string(window_label)], folder, app);
  if (!bound) return platform::fail(std::move(bound.error()));
  return {};
}

platform::Result<void> project_canvas_from_folder(app_shell::AppRegistry& registry, std::string_view window_label,
                                                  std::string_view folder) {
  auto root = workspace_files::paths::canonical_workspace_path(std::filesystem::path(std::string(folder)));
  if (!root) return platform::fail(std::move(root.error()));
  auto windows = registry.windows.lock();
  if (!windows) return platform::fail(app_shell::lock_error());
  (**windows)[std::string(window_label)].workspace_root = std::move(*root);
  return {};
}

}  // namespace chat_lanes
