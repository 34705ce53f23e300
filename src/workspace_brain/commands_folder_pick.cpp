/*
 * Registers two commands that show the folder chooser for the calling window and answer with the
 * canonical path of the chosen folder; they differ in the chooser's title, the shape of the answer
 * and the treatment of a cancel. Neither handler binds a chat or emits an event itself.
 */
#include "workspace_brain/commands_folder_pick.hpp"

#include <string>

#include "chat_lanes/pick_folder/pick_folder.hpp"
#include "lib_sections/command_params.hpp"
#include "lib_sections/commands_workspace_lifecycle.hpp"
#include "workspace_brain/commands_desk_folder.hpp"

namespace lib_sections::commands_folder_pick {

platform::Result<void> register_folder_pick_commands(CommandTable& table) {
  // Both run inline, so on the main thread: the chooser is shown right there.
  auto workspace = table.add(make_command(
      "virelo_pick_workspace_folder", CommandMode::Inline,
      [](const CommandContext& context) -> platform::Result<platform::OrderedJson> {
        auto chosen = pick_folder::pick_folder(context.app, context.window_label, pick_folder::OPEN_WORKSPACE_TITLE);
        if (!chosen) return platform::fail(std::move(chosen.error()));
        // An empty answer means that no folder was chosen; it becomes an error with a fixed text,
        // so the caller gets either a workspace state or a failure.
        if (!*chosen) return platform::fail(std::string(WORKSPACE_SELECTION_CANCELLED_TEXT));
        auto canonical = commands_desk_folder::canonicalize_project_folder(**chosen);
        if (!canonical) return platform::fail(std::move(canonical.error()));
        return to_json(WorkspaceState{false, std::move(*canonical)});
      }));
  // When the table refuses the first command, the second is not added.
  if (!workspace) return workspace;
  // A cancel here is an answer, not a failure: the chat simply keeps its folder.
  return table.add(make_command(
      "virelo_pick_folder_path", CommandMode::Inline,
      [](const CommandContext& context) -> platform::Result<platform::Json> {
        auto chosen = pick_folder::pick_folder(context.app, context.window_label, pick_folder::CHAT_FOLDER_TITLE);
        if (!chosen) return platform::fail(std::move(chosen.error()));
        // The caller tells a cancel from a choice by the JSON type: null here, a string below.
        if (!*chosen) return platform::Json(nullptr);
        auto canonical = commands_desk_folder::canonicalize_project_folder(**chosen);
        if (!canonical) return platform::fail(std::move(canonical.error()));
        return platform::Json(std::move(*canonical));
      }));
}

}  // namespace lib_sections::commands_folder_pick
