#pragma once

// Picking an existing folder, as a workspace or as a chat's folder: the native
// chooser over the calling window, the answer in canonical form. Nothing is
// bound, remembered or indexed here; the front end opens what it gets back.

#include <string_view>

#include "app_shell/command_table.hpp"
#include "platform/result.hpp"

namespace workspace_windows::folder_chats {

inline constexpr std::string_view WORKSPACE_SELECTION_CANCELLED_TEXT = "Workspace selection cancelled.";

// "virelo_pick_workspace_folder" and "virelo_pick_folder_path".
platform::Result<void> register_folder_pick_commands(app_shell::CommandTable& table);

}  // namespace workspace_windows::folder_chats
