#include "workspace_windows/folder_chats/folder_pick.hpp"

#include <string>

#include "desktop/folder_chooser.hpp"
#include "app_shell/command_params.hpp"
#include "workspace_windows/lifecycle/open_windows.hpp"
#include "workspace_windows/desk/desk_folder.hpp"

namespace workspace_windows::folder_chats {

platform::Result<void> register_folder_pick_commands(app_shell::CommandTable& table) {
  // Both run inline, so on the main thread: the chooser is shown right there.
  auto workspace = table.add(app_shell::make_command(
      "virelo_pick_workspace_folder", app_shell::CommandMode::Inline,
      [](const app_shell::CommandContext& context) -> platform::Result<platform::OrderedJson> {
        auto chosen = desktop::pick_folder(context.app, context.window_label, desktop::OPEN_WORKSPACE_TITLE);
        if (!chosen) return platform::fail(std::move(chosen.error()));
        if (!*chosen) return platform::fail(std::string(WORKSPACE_SELECTION_CANCELLED_TEXT));
        auto canonical = desk::canonicalize_project_folder(**chosen);
        if (!canonical) return platform::fail(std::move(canonical.error()));
        return to_json(workspace_files::watcher::WorkspaceState{false, std::move(*canonical)});
      }));
  if (!workspace) return workspace;
  // A cancel here is an answer, not a failure: the chat simply keeps its folder.
  return table.add(app_shell::make_command(
      "virelo_pick_folder_path", app_shell::CommandMode::Inline,
      [](const app_shell::CommandContext& context) -> platform::Result<platform::Json> {
        auto chosen = desktop::pick_folder(context.app, context.window_label, desktop::CHAT_FOLDER_TITLE);
        if (!chosen) return platform::fail(std::move(chosen.error()));
        if (!*chosen) return platform::Json(nullptr);
        auto canonical = desk::canonicalize_project_folder(**chosen);
        if (!canonical) return platform::fail(std::move(canonical.error()));
        return platform::Json(std::move(*canonical));
      }));
}

}  // namespace workspace_windows::folder_chats
