#pragma once

// A window's chat layout: the classic desk, or split view with chats side by
// side as columns. Split view is filled up to two columns with new side chats
// so that switching to it always shows something beside the desk.

#include <string>
#include <string_view>

#include "chat_lanes/registry/lane_snapshot.hpp"
#include "app_shell/app_handle.hpp"
#include "app_shell/command_table.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"

namespace workspace_windows::layout {

inline constexpr std::string_view ADD_COLUMN_NEEDS_COLUMNS_TEXT = "Add column requires split view.";
inline constexpr std::string_view SPLIT_VIEW_MINT_FAILED_PREFIX = "[desktop] split view mint failed: ";

struct WindowLayoutRequest {
  std::string layout;
  static const platform::json_record::RecordReader<WindowLayoutRequest>& json_reader();
};

// "columns" in any letter case, white space around it ignored; any other
// text, "classic" and the empty text among them, means the classic layout.
bool selects_columns(std::string_view layout);

// Stores the layout; for split view fills it up to two columns with new
// folderless side chats. A chat that cannot be created only stops the
// filling. Announces the window's desk, view and open lanes afterwards.
platform::Result<chat_lanes::registry::LaneSnapshot> apply_window_layout(const app_shell::AppHandle& app,
                                                                         std::string_view window_label, bool columns);

// "virelo_window_layout_set", "virelo_column_add" and "virelo_split_new_chat".
platform::Result<void> register_window_layout_commands(app_shell::CommandTable& table);

}  // namespace workspace_windows::layout
