/*
 * Gathers what a workspace command needs before it does its work: the window registry, a complete
 * set of services, the folders it may name and the index database path. command_services fills in
 * the chat lanes, and resolve_command_path then uses them together with a list joining window
 * roots and chat folders. Missing state and failed look-ups come back as failed Results.
 */
#include "workspace_commands/frame/frame.hpp"

#include "chat_lanes/chat_lane_host.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_files/paths/canonical.hpp"
#include "workspace_files/paths/texts.hpp"

namespace workspace_commands::frame {

namespace stdfs = std::filesystem;

platform::Result<std::shared_ptr<app_shell::AppRegistry>> registry_of(const app_shell::CommandContext& context,
                                                                      std::string_view command) {
  auto registry = context.app.get<app_shell::AppRegistry>();
  if (!registry) return platform::fail(workspace_files::paths::fill_placeholders(MISSING_STATE_TEXT, {"registry", command}));
  return registry;
}

platform::Result<WorkspaceCommandServices> command_services(const WorkspaceCommandServices& services,
                                                            const app_shell::CommandContext& context,
                                                            std::string_view command) {
  // Works on a copy, so the registered services stay unchanged; a field set at registration wins
  // over the application's own.
  WorkspaceCommandServices out = services;
  if (!out.lanes || !out.bound_folders) {
    auto host = context.app.get<chat_lanes::ChatLaneHost>();
    if (!host) return platform::fail(workspace_files::paths::fill_placeholders(MISSING_STATE_TEXT, {"lanes", command}));
    std::shared_ptr<const chat_lanes::registry::LaneSupervisor> supervisor = host->supervisor();
    if (!out.lanes) out.lanes = supervisor;
    if (!out.bound_folders) {
      // The lambda shares ownership of the supervisor and asks for the bindings at each call, so
      // chats bound later are seen too.
      out.bound_folders = std::make_shared<ChatBoundFolders>([supervisor]() { return supervisor->all_bindings(); });
    }
  }
  return out;
}

std::vector<stdfs::path> ChatBoundFolders::open_folders() const {
  std::vector<stdfs::path> folders;
  for (const auto& binding : bindings_()) {
    folders.emplace_back(binding.main.folder);
    for (const auto& attached : binding.attached) folders.emplace_back(attached.folder);
  }
  return folders;
}

std::vector<stdfs::path> OpenWorkspaceFolders::open_folders() const {
  std::vector<stdfs::path> folders;
  // Either source may be null and then adds nothing. The registry lock is released at the end of
  // this block, before the chat folders are asked for. A failed lock leaves the window roots out,
  // which narrows the list. Duplicates are kept.
  if (registry_) {
    auto windows = registry_->windows.lock();
    if (windows) {
      for (const auto& [label, entry] : **windows) {
        if (entry.workspace_root) folders.push_back(*entry.workspace_root);
      }
    }
  }
  if (bound_) {
    auto more = bound_->open_folders();
    folders.insert(folders.end(), more.begin(), more.end());
  }
  return folders;
}

// The lanes and brain are dereferenced without a check, so both must be set; pass services that
// have been through command_services.
platform::Result<workspace_files::paths::ResolvedPath> resolve_command_path(
    const WorkspaceCommandServices& services, std::shared_ptr<app_shell::AppRegistry> registry,
    const std::optional<std::string>& thread_id, const std::optional<std::string>& workspace_root,
    std::string_view path, bool write_access) {
  OpenWorkspaceFolders open(std::move(registry), services.bound_folders);
  // The views point into the caller's strings and copy nothing, while an absent value stays
  // distinct from an empty one.
  auto view = [](const std::optional<std::string>& text) {
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
  };
  return workspace_files::paths::resolve_tool_path(*services.lanes, *services.brain, view(thread_id),
                                                   view(workspace_root), path, write_access, &open);
}

platform::Result<stdfs::path> index_database_path(const stdfs::path& root) {
  auto dir = workspace_brain::workspace_block_cache_dir_for_root(root);
  if (!dir) return platform::fail(dir.error());
  return *dir / INDEX_DATABASE_NAME;
}

// A window with no root matches no folder; testing that first also guards the dereference.
bool window_root_is(const app_shell::WindowWorkspaceState& entry, const stdfs::path& root) {
  return entry.workspace_root && workspace_files::paths::folders_equivalent(*entry.workspace_root, root);
}

}  // namespace workspace_commands::frame
