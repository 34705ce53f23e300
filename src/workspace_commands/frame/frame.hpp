#pragma once

// The frame every workspace command runs in: the calling window's registry
// entry under the registry lock, the folder a path resolves into, and the
// code index's database for a root. Argument decoding and the single reply
// are the command table's (app_shell::make_command).

#include <exception>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app_shell/command_context.hpp"
#include "app_shell/window_registry.hpp"
#include "workspace_commands/services.hpp"
#include "workspace_files/paths/resolution.hpp"
#include "platform/result.hpp"

namespace workspace_commands::frame {

inline constexpr std::string_view MISSING_STATE_TEXT = "state not managed for field `{}` on command `{}`.";
inline constexpr std::string_view INDEX_DATABASE_NAME = "workspace-blocks.sqlite";

// Runs `operation` on the window's entry (created with defaults when the
// window has none) under the registry lock. An operation that throws
// poisons the lock, so the half-changed map is never used again; the throw
// comes back as its text.
template <class F>
auto with_window_workspace(app_shell::AppRegistry& registry, std::string_view window_label, F&& operation)
    -> platform::Result<std::invoke_result_t<F&, app_shell::WindowWorkspaceState&>> {
  using Value = std::invoke_result_t<F&, app_shell::WindowWorkspaceState&>;
  const std::string label(window_label);
  try {
    auto windows = registry.windows.lock();
    if (!windows) return platform::fail(app_shell::lock_error());
    auto& entry = (**windows)[label];
    if constexpr (std::is_void_v<Value>) {
      operation(entry);
      return {};
    } else {
      return operation(entry);
    }
  } catch (const std::exception& error) {
    return platform::fail(error.what());
  } catch (...) {
    return platform::fail(app_shell::lock_error());
  }
}

// The registry from the application's managed state, or the missing-state
// text naming the command.
platform::Result<std::shared_ptr<app_shell::AppRegistry>> registry_of(const app_shell::CommandContext& context,
                                                                      std::string_view command);

// The services with the chat lanes filled in from the application's state
// where registration left them out; the missing-state text otherwise.
platform::Result<WorkspaceCommandServices> command_services(const WorkspaceCommandServices& services,
                                                            const app_shell::CommandContext& context,
                                                            std::string_view command);

// Every folder a chat is bound to, main and attached.
class ChatBoundFolders final : public workspace_files::paths::OpenFolderList {
 public:
  explicit ChatBoundFolders(std::function<std::vector<workspace_files::paths::ChatBinding>()> bindings)
      : bindings_(std::move(bindings)) {}
  std::vector<std::filesystem::path> open_folders() const override;

 private:
  std::function<std::vector<workspace_files::paths::ChatBinding>()> bindings_;
};

// The folders a command may name in "workspaceRootPath": the open windows'
// roots and every chat's bound folders. A named folder outside them is
// refused, so a front-end page cannot reach "/" or the home folder at large.
class OpenWorkspaceFolders final : public workspace_files::paths::OpenFolderList {
 public:
  OpenWorkspaceFolders(std::shared_ptr<app_shell::AppRegistry> registry,
                       std::shared_ptr<const workspace_files::paths::OpenFolderList> bound)
      : registry_(std::move(registry)), bound_(std::move(bound)) {}
  std::vector<std::filesystem::path> open_folders() const override;

 private:
  std::shared_ptr<app_shell::AppRegistry> registry_;
  std::shared_ptr<const workspace_files::paths::OpenFolderList> bound_;
};

// The tool-path rule: under the chat's binding when the thread id is not
// blank, else under the named folder, which must be open (above).
platform::Result<workspace_files::paths::ResolvedPath> resolve_command_path(
    const WorkspaceCommandServices& services, std::shared_ptr<app_shell::AppRegistry> registry,
    const std::optional<std::string>& thread_id, const std::optional<std::string>& workspace_root,
    std::string_view path, bool write_access);

// "workspace-blocks.sqlite" in the root's cache folder (created).
platform::Result<std::filesystem::path> index_database_path(const std::filesystem::path& root);

// Whether the window's workspace root is this folder.
bool window_root_is(const app_shell::WindowWorkspaceState& entry, const std::filesystem::path& root);

}  // namespace workspace_commands::frame
