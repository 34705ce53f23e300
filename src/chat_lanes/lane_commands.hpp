#pragma once

// The fifteen IPC commands through which the front end reads and changes
// chat lanes: folder bindings, the calling window's desk and side chats, its
// split-view columns, and which chats are generating. Each runs on the thread
// that delivers the call, announces what it changed, and replies only after
// its events were handed to the shell.

#include <string_view>

#include "app_shell/command_table.hpp"
#include "platform/result.hpp"

namespace chat_lanes {

inline constexpr std::string_view STOP_BEFORE_ADOPT_TEXT = "Stop this chat before changing its folder.";
inline constexpr std::string_view CHAT_HAS_MESSAGES_TEXT = "This chat already has messages. Fork to use a different folder.";

platform::Result<void> register_chat_lane_commands(app_shell::CommandTable& table);

}  // namespace chat_lanes
