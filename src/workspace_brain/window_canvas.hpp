#pragma once

// Making a folder a window's workspace root, as the chat-lane commands do
// when a window's desk chat moves to another folder.

#include <string_view>

#include "lib_sections/state_and_structs.hpp"
#include "platform/result.hpp"

namespace chat_lanes {

// The window's registry entry (created when the label has none) takes the
// folder's canonical path as its workspace root. A folder that cannot be a
// workspace, or a poisoned registry, leaves the earlier root in place.
//
// The window's file watching does not follow yet: the registry entry holds
// no watcher until the watcher is wired to windows, and then it restarts here.
platform::Result<void> project_canvas_from_folder(lib_sections::AppRegistry& registry, std::string_view window_label,
                                                  std::string_view folder);

}  // namespace chat_lanes
