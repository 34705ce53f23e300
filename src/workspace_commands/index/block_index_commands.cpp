#include "workspace_commands/index/block_index_commands.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app_shell/command_params.hpp"
#include "code_index/commands/ranking_commands.hpp"
#include "code_index/map/mint.hpp"
#include "code_index/store/records.hpp"

namespace workspace_commands::index {

namespace {

using app_shell::CommandContext;
using app_shell::CommandMode;
using app_shell::required;
using platform::Json;

platform::Result<code_index::commands::WindowWorkspace>
calling_window_index(const CommandContext &context) {
  auto registry = context.app.get<app_shell::AppRegistry>();
  if (!registry)
    return platform::fail(app_shell::lock_error());
  return code_index::commands::with_window_workspace(*registry,
                                                     context.window_label);
}

// The folders the index's last build passed over because they could not be
// read, as "notRead" ([{path, reason}], the first few) and "notReadTotal",
// added to `reply` only when there are any.
platform::Result<void> add_folders_not_read(Json &reply,
                                            const std::filesystem::path &database) {
  const auto folders =
      VV_TRY(code_index::store::folders_not_read(database));
  if (folders.total == 0)
    return {};
  if (!reply.is_object())
    reply = Json::object();
  Json shown = Json::array();
  for (const auto &folder : folders.shown)
    shown.push_back(Json{{"path", folder.path}, {"reason", folder.reason}});
  reply["notRead"] = std::move(shown);
  reply["notReadTotal"] = folders.total;
  return {};
}

platform::Result<Json> index_workspace_blocks(const CommandContext &context) {
  auto workspace = VV_TRY(calling_window_index(context));
  VV_TRY(code_index::store::build_workspace_index(
      workspace.root, workspace.database,
      index_progress_reporter(context.app, workspace.root.string())));
  Json reply;
  VV_TRY(add_folders_not_read(reply, workspace.database));
  return reply;
}

// The window's folder made ready for the agent's queries as soon as it
// opens: nothing to do when the index is current, else a build with its
// progress. A query of the agent meanwhile waits for this build (the root's
// index lock) instead of starting its own.
platform::Result<Json> prepare_workspace_index(const CommandContext &context) {
  auto workspace = VV_TRY(calling_window_index(context));
  const std::string root = workspace.root.string();
  VV_TRY(code_index::store::ensure_workspace_index_ready(
      workspace.root, workspace.database,
      index_progress_reporter(context.app, root)));
  // Done now, while the window opens, rather than by the first message.
  code_index::map::prepare_first_map(workspace.root);
  const std::size_t files =
      VV_TRY(code_index::store::indexed_file_count(workspace.database));
  Json reply{{"files", files}, {"root", root}};
  VV_TRY(add_folders_not_read(reply, workspace.database));
  return reply;
}

platform::Result<Json> load_workspace_file_mise(const CommandContext &context,
                                                std::string path) {
  auto workspace = VV_TRY(calling_window_index(context));
  auto record = VV_TRY(code_index::store::load_file_mise_en_place(
      workspace.root, workspace.database, path));
  if (!record)
    return Json();
  return std::move(*record);
}

// The look-up still finds (and so creates) the cache folder, as the index
// commands do, before answering that there are no blocks.
platform::Result<Json> no_blocks(const CommandContext &context,
                                 const std::vector<std::string> &) {
  VV_TRY(calling_window_index(context));
  return Json::array();
}

} // namespace

code_index::store::BuildProgress
index_progress_reporter(app_shell::AppHandle app, std::string root) {
  // Called between files from the build's own thread; the root tells the
  // windows of other folders that it is not theirs.
  return [app = std::move(app), root = std::move(root),
          last_sent = std::optional<std::chrono::steady_clock::time_point>()](
             std::size_t current, std::size_t total) mutable {
    const auto now = std::chrono::steady_clock::now();
    const bool first_or_last = current == 0 || current >= total;
    if (!first_or_last && last_sent && now - *last_sent < INDEX_PROGRESS_SPACING)
      return;
    last_sent = now;
    (void)app.emit(INDEX_PROGRESS_EVENT,
                   Json{{"current", current}, {"total", total}, {"root", root}});
  };
}

platform::Result<void>
register_block_index_commands(app_shell::CommandTable &table) {
  for (auto entry : {
           app_shell::make_command("virelo_index_workspace_blocks",
                                   CommandMode::TaskPool,
                                   &index_workspace_blocks),
           app_shell::make_command("virelo_prepare_workspace_index",
                                   CommandMode::TaskPool,
                                   &prepare_workspace_index),
           app_shell::make_command(
               "virelo_load_workspace_file_mise", CommandMode::TaskPool,
               &load_workspace_file_mise, required<std::string>("path")),
           app_shell::make_command(
               "virelo_fetch_workspace_blocks_by_ids", CommandMode::TaskPool,
               [](const CommandContext &context, std::vector<std::string> ids) {
                 return no_blocks(context, ids);
               },
               required<std::vector<std::string>>("ids")),
           app_shell::make_command(
               "virelo_fetch_workspace_blocks_by_paths", CommandMode::TaskPool,
               [](const CommandContext &context,
                  std::vector<std::string> paths) {
                 return no_blocks(context, paths);
               },
               required<std::vector<std::string>>("paths")),
       }) {
    VV_TRY(table.add(std::move(entry)));
  }
  return {};
}

} // namespace workspace_commands::index
