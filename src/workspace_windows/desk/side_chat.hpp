#pragma once

// Side chats: a new chat seated beside a window's desk, in the window's
// project folder or in no folder at all, and the split-view chat that is
// minted the same way.

#include <string>
#include <string_view>

#include "chat_lanes/registry/lane_snapshot.hpp"
#include "app_shell/app_handle.hpp"
#include "app_shell/command_table.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace workspace_windows::desk {

inline constexpr std::string_view SIDE_CHAT_OPENED_EVENT = "virelo://side-chat-opened";
inline constexpr std::string_view SIDE_CHAT_NO_ID_TEXT = "Side chat mint returned no id.";
inline constexpr std::string_view SPLIT_NEEDS_COLUMNS_TEXT = "New split chat requires split view.";

struct SideChatOpenOutcome {
  bool cancelled = false;
  std::string thread_id;
  std::string folder;
};

// "cancelled", "threadId", "folder".
platform::OrderedJson to_ordered_json(const SideChatOpenOutcome& outcome);

// A "Side chat" thread in the folder's brain, bound to the folder, or in the
// brain of folderless chats and left unbound when `folder` is empty; then
// seated beside the window's desk. The folder is taken as given: callers pass
// a canonical folder or none.
platform::Result<SideChatOpenOutcome> mint_and_seat_side_chat(const app_shell::AppHandle& app,
                                                              std::string_view window_label, std::string_view folder);

// A side chat in the window's project folder (its desk folder, else its
// workspace root), or in no folder when the window has neither.
platform::Result<SideChatOpenOutcome> open_side_chat_in_window(const app_shell::AppHandle& app,
                                                               std::string_view window_label);

// In split view: a folderless side chat put into the columns (into the
// focused column once all are taken); the window's view afterwards.
platform::Result<chat_lanes::registry::LaneSnapshot> split_new_chat_in_window(const app_shell::AppHandle& app,
                                                                              std::string_view window_label);

// "virelo_side_chat_open".
platform::Result<void> register_side_chat_command(app_shell::CommandTable& table);

}  // namespace workspace_windows::desk
