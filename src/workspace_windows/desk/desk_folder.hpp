#pragma once

// Binding a folder to a window's desk: the window's main chat then works in
// that folder, its turns are routed to the window and, in the classic layout,
// the folder becomes the window's workspace root.

#include <optional>
#include <string>
#include <string_view>

#include "chat_lanes/chat_lane_host.hpp"
#include "app_shell/app_handle.hpp"
#include "app_shell/command_table.hpp"
#include "platform/json.hpp"
#include "platform/json_record/json_record.hpp"
#include "platform/result.hpp"

namespace workspace_windows::desk {

inline constexpr std::string_view NEW_CHAT_TITLE = "New Chat";
inline constexpr std::string_view DESK_SCOPE = "__workspace__";
inline constexpr std::string_view BRAIN_NOTIFY_EVENT = "virelo://desktop-brain-notify";
inline constexpr std::string_view NO_FOCUSED_CHAT_TEXT = "Split view has no focused chat.";
inline constexpr std::string_view DESK_SEAT_NO_ID_TEXT = "Desk seat mint returned no chat id.";
inline constexpr std::string_view NO_LANE_HOST_TEXT = "Chat lane host is not available.";

// Where the desk sends a chat's turn traffic. The turn bus registers an
// implementation as application state; without one, turns are not rerouted.
class DeskTurnBus {
 public:
  virtual ~DeskTurnBus() = default;
  virtual void bind_chat_window(std::string_view chat_id, std::string_view window_label) = 0;
};

struct DeskOpenFolderRequest {
  std::string folder;
  std::string desk_chat_id;
  static const platform::json_record::RecordReader<DeskOpenFolderRequest>& json_reader();
};

// The chat picked for a folder, and the thread record when one was created.
struct SeatedChat {
  std::string chat_id;
  std::optional<platform::Json> created_thread;
};

// The trimmed folder's canonical path as text (invalid UTF-8 replaced).
platform::Result<std::string> canonicalize_project_folder(std::string_view folder);

// The folder's recorded desk thread when usable, else its most recently
// updated usable thread, else a new "New Chat" thread bound to the folder.
// Usable: unbound, or bound with an equivalent main folder.
platform::Result<SeatedChat> seat_chat_for_folder(chat_lanes::ChatLaneHost& host, std::string_view canonical_folder);

platform::Result<chat_lanes::registry::PromoteOutcome> open_desk_folder_on_window(const app_shell::AppHandle& app,
                                                                        std::string_view window_label,
                                                                        std::string_view folder,
                                                                        std::string_view desk_chat_id);

// "virelo_desk_open_folder".
platform::Result<void> register_desk_folder_command(app_shell::CommandTable& table);

}  // namespace workspace_windows::desk
