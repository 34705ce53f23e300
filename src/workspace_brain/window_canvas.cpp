#include "workspace_brain/window_canvas.hpp"

#include <string>
#include <utility>

#include "lib_sections/canonical_workspace_path.hpp"

namespace chat_lanes {

platform::Result<void> project_canvas_from_folder(lib_sections::AppRegistry& registry, std::string_view window_label,
                                                  std::string_view folder) {
  auto root = canonical_workspace_path::canonical_workspace_path(std::filesystem::path(std::string(folder)));
  if (!root) return platform::fail(std::move(root.error()));
  auto windows = registry.windows.lock();
  if (!windows) return platform::fail(lib_sections::lock_error());
  (**windows)[std::string(window_label)].workspace_root = std::move(*root);
  return {};
}

}  // namespace chat_lanes
