#pragma once

// What every remote command first needs: the window it targets, the folder
// it works in, and the payload key reader.
//
// A remote command works only in folders that are open on this desktop: the
// workspace root of a window, or a folder bound to a chat that a window
// shows. A chat bound elsewhere, or a named folder that no window has open,
// is refused, so a remote client cannot reach the rest of the disk.

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "workspace_files/paths/services.hpp"

namespace gateway::commands {

inline constexpr std::string_view NO_OPEN_PROJECT_TEXT = "Remote Control can only target an open project folder.";
inline constexpr std::string_view FOLDER_NOT_OPEN_TEXT =
    "Remote Control can only reach folders that are open in a desktop window.";

// The first of `keys` whose value is a string.
std::optional<std::string> payload_string(const platform::Json& payload, std::initializer_list<std::string_view> keys);

// The focused window, else "main" when it exists, else the first, else "main".
std::string resolve_target_window_label(const app_shell::AppHandle& app);
// "windowLabel", "window_label", "terminalOwner"."windowLabel" naming an
// existing window, else the fallback above.
std::string command_window_label(const app_shell::AppHandle& app, const platform::Json& payload);
bool window_has_workspace_root(const app_shell::AppHandle& app, std::string_view window_label);

// The roots of the open windows and every folder bound to a chat that a
// window shows.
class OpenWindowFolders final : public workspace_files::paths::OpenFolderList {
 public:
  explicit OpenWindowFolders(app_shell::AppHandle app) : app_(std::move(app)) {}
  std::vector<std::filesystem::path> open_folders() const override;

 private:
  app_shell::AppHandle app_;
};

// The chat's main folder ("threadId") or the named folder
// ("workspaceRootPath"), which must be open in a window.
platform::Result<std::filesystem::path> payload_tool_folder(const app_shell::AppHandle& app,
                                                            const platform::Json& payload);

// "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& ec);

// The folder's last component, "Workspace" when it has none.
std::string folder_display_name(const std::string& folder);

// The brain store's per-workspace data folder.
class BrainFolders final : public workspace_files::paths::BrainDataFolders {
 public:
  platform::Result<std::filesystem::path> data_dir_for_root(const std::filesystem::path& root) const override;
};

}  // namespace gateway::commands
