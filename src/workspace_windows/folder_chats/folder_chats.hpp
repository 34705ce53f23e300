#pragma once

// Folder chats: a new chat for a folder, a fresh desk chat for a window, the
// "Open Existing Workspace" chooser, and showing a chat's folder in the file
// manager.

#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "app_shell/command_table.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace workspace_windows::folder_chats {

inline constexpr std::string_view DESK_CHAT_OPENED_EVENT = "virelo://desk-chat-opened";
inline constexpr std::string_view FOLDER_CHAT_NO_ID_TEXT = "Folder chat mint returned no id.";
inline constexpr std::string_view DESK_MINT_NO_ID_TEXT = "Desk mint returned no chat id.";
// The chooser's own word for a cancel; it is no failure.
inline constexpr std::string_view SELECTION_CANCELLED_TEXT = "Workspace selection cancelled.";

struct FolderChat {
  std::string chat_id;
  std::string folder;  // canonical
};

struct DeskNewChatOutcome {
  bool cancelled = false;
  bool opened_folder = false;
  std::string thread_id;
  std::string folder;
  std::string prior_chat_id;
};

struct FolderPickOutcome {
  bool cancelled = false;
  std::string folder;
};

// Keys in declared order; texts that do not apply are empty.
platform::OrderedJson to_ordered_json(const DeskNewChatOutcome& outcome);
platform::OrderedJson to_ordered_json(const FolderPickOutcome& outcome);

// A "New Chat" thread in the folder's brain, bound to the folder and placed
// in no window.
platform::Result<FolderChat> mint_folder_chat(const app_shell::AppHandle& app, std::string_view folder);

// Classic layout: a new desk chat in the folder of the current desk, or the
// folder chooser when the window has no desk folder. Split view: a new split
// chat.
platform::Result<DeskNewChatOutcome> open_desk_new_chat_in_window(const app_shell::AppHandle& app,
                                                                  std::string_view window_label);

// Asks for a folder and tells the window's page to open it; the window's
// root itself is left to the page.
platform::Result<FolderPickOutcome> open_folder_in_window(const app_shell::AppHandle& app,
                                                          std::string_view window_label);

// The chat's main folder, or with an empty id the window's project folder,
// in the file manager. A chat without a folder, or a window without a
// project folder, shows nothing and succeeds.
platform::Result<void> reveal_chat_folder_in_window(const app_shell::AppHandle& app, std::string_view window_label,
                                                    std::string_view chat_id);

// "virelo_desk_new_chat", "virelo_open_folder", "virelo_reveal_desk_folder"
// and "virelo_reveal_chat_folder".
platform::Result<void> register_folder_chat_commands(app_shell::CommandTable& table);

}  // namespace workspace_windows::folder_chats
