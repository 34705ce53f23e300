#pragma once

// Making a folder a window's workspace root, as the chat-lane commands do
// when a window's desk chat moves to another folder.

#include <filesystem>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "app_shell/window_registry.hpp"
#include "platform/result.hpp"

namespace chat_lanes {

// The window's registry entry (created when the label has none) takes the
// folder's canonical path as its workspace root, with a new file watcher
// when the root changed. A folder that cannot be a workspace, or a poisoned
// registry, leaves the earlier root in place.
platform::Result<void> project_canvas_from_folder(const app_shell::AppHandle& app,
                                                  app_shell::AppRegistry& registry, std::string_view window_label,
                                                  const std::filesystem::path& folder);

}  // namespace chat_lanes
