/*
 * Both overloads set a window's workspace root in the shared registry while holding its lock. One
 * leaves the work to set_workspace_root, which also gets the app handle; the other stores the
 * canonical path itself.
 */
#include "workspace_brain/window_canvas.hpp"

#include <string>
#include <utility>

#include "lib_sections/canonical_workspace_path.hpp"
#include "lib_sections/commands_workspace_lifecycle.hpp"

namespace chat_lanes {

platform::Result<void> project_canvas_from_folder(const lib_sections::AppHandle& app,
                                                  lib_sections::AppRegistry& registry, std::string_view window_label,
                                                  std::string_view folder) {
  // The guard stays held through set_workspace_root, because the entry is passed as a reference
  // into the locked map.
  auto windows = registry.windows.lock();
  if (!windows) return platform::fail(lib_sections::lock_error());
  auto bound = lib_sections::set_workspace_root((**windows)[std::string(window_label)], folder, app);
  if (!bound) return platform::fail(std::move(bound.error()));
  return {};
}

platform::Result<void> project_canvas_from_folder(lib_sections::AppRegistry& registry, std::string_view window_label,
                                                  std::string_view folder) {
  // The path is resolved before the lock is taken, so a folder that fails here neither touches the
  // map nor adds an entry.
  auto root = canonical_workspace_path::canonical_workspace_path(std::filesystem::path(std::string(folder)));
  if (!root) return platform::fail(std::move(root.error()));
  auto windows = registry.windows.lock();
  if (!windows) return platform::fail(lib_sections::lock_error());
  (**windows)[std::string(window_label)].workspace_root = std::move(*root);
  return {};
}

}  // namespace chat_lanes
