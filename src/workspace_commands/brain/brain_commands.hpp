#pragma once

// The workspace brain commands: history loads, thread creation and header
// updates, deletion and truncation, archiving, the mutation journal, and the
// cache folder's databases (presence, reset, debug file). Every change to a
// thread is announced with "virelo://desktop-brain-notify" before the reply.

#include <memory>

#include "app_shell/command_table.hpp"
#include "workspace_commands/services.hpp"
#include "platform/result.hpp"

namespace workspace_commands::brain {

inline constexpr std::string_view BRAIN_NOTIFY_EVENT = "virelo://desktop-brain-notify";
inline constexpr std::string_view MUTATION_FOLDER_REQUIRED_TEXT = "folder is required for workspace mutation.";
inline constexpr std::string_view CREATE_FOLDER_REQUIRED_TEXT = "Chat create requires a folder (lane bind).";
inline constexpr std::string_view FORK_SOURCE_UNBOUND_TEXT =
    "Fork source `{}` has no folder bind. Cannot clone from an unbound chat.";
inline constexpr std::string_view FORK_SOURCE_MISSING_TEXT = "fork source thread not found: {}";
inline constexpr std::string_view CREATE_RETURNED_NO_ID_TEXT = "create_thread returned no id";
inline constexpr std::string_view HISTORY_DATABASE_NAME = "workspace-history.sqlite";

platform::Result<void> register_brain_commands(app_shell::CommandTable& table,
                                               std::shared_ptr<const WorkspaceCommandServices> services);

}  // namespace workspace_commands::brain
