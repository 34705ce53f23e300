#include "gateway/commands/dispatch.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "app_shell/window_registry.hpp"
#include "code_index/ranking/largest_files.hpp"
#include "gateway/commands/recent_workspaces.hpp"
#include "gateway/commands/targets.hpp"
#include "gateway/state/controller.hpp"
#include "workspace_files/writes/locked_replace.hpp"
#include "platform/fs/beneath.hpp"
#include "platform/fs/fs.hpp"
#include "workspace_files/attribution/edit_attribution.hpp"
#include "workspace_files/paths/canonical.hpp"
#include "workspace_files/paths/normalizers.hpp"
#include "workspace_files/paths/resolution.hpp"
#include "workspace_files/tree/tree.hpp"
#include "workspace_files/writes/diff_stats.hpp"
#include "workspace_files/writes/read_text.hpp"
#include "workspace_files/writes/write_path.hpp"

namespace gateway::commands {

namespace fs = std::filesystem;
using platform::Json;
using protocol::DispatchResult;
using protocol::done;
using protocol::error;

namespace {

platform::Result<workspace_files::paths::ResolvedPath> resolve_in(const fs::path& folder, std::string_view path) {
  BrainFolders brain;
  return workspace_files::paths::resolve_under_root(brain, folder, path);
}

DispatchResult list_dir(const app_shell::AppHandle& app, const Json& payload) {
  const std::string path = payload_string(payload, {"path"}).value_or("/");
  auto folder = payload_tool_folder(app, payload);
  if (!folder) return error(folder.error());
  auto dir = resolve_in(*folder, path);
  if (!dir) return error(dir.error());
  std::error_code ec;
  std::vector<std::string> lines;
  fs::directory_iterator it(dir->resolved, ec);
  if (ec) return error(os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return error(os_error_text(ec));
    const auto status = it->symlink_status(ec);
    if (ec) return error(os_error_text(ec));
    const std::string name = platform::fs::path_to_text_lossy(it->path().filename());
    lines.push_back((fs::is_directory(status) ? "dir: " : "file: ") + name);
  }
  if (ec) return error(os_error_text(ec));
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return done(std::move(text));
}

DispatchResult read_files(const app_shell::AppHandle& app, const Json& payload) {
  std::vector<std::string> paths;
  bool single = false;
  if (auto path = payload_string(payload, {"path"})) {
    paths.push_back(*path);
    single = true;
  } else if (const Json* list = platform::find_member(payload, "paths"); list != nullptr && list->is_array()) {
    for (const Json& element : *list) {
      if (element.is_string()) paths.push_back(element.get<std::string>());
    }
  }
  if (paths.empty()) return error("path or paths are required");
  auto folder = payload_tool_folder(app, payload);
  if (!folder) return error(folder.error());
  std::vector<workspace_files::paths::ResolvedPath> resolved;
  for (const std::string& path : paths) {
    auto one = resolve_in(*folder, path);
    if (!one) return error(one.error());
    resolved.push_back(std::move(*one));
  }
  if (single) {
    auto text = workspace_files::writes::read_workspace_text(resolved.front().jail, resolved.front().resolved);
    if (!text) return error(text.error());
    return done(std::move(*text));
  }
  Json files = Json::array();
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto text = workspace_files::writes::read_workspace_text(resolved[i].jail, resolved[i].resolved);
    files.push_back(Json{{"path", workspace_files::paths::normalize_workspace_path(paths[i])},
                         {"content", text ? Json(*text) : Json()},
                         {"error", text ? Json() : Json(text.error())}});
  }
  Json extra{{"files", std::move(files)}};
  std::string text = platform::dump_compact(extra);
  return done(std::move(text), std::move(extra));
}

DispatchResult list_files(const app_shell::AppHandle& app, const Json& payload) {
  auto folder = payload_tool_folder(app, payload);
  if (!folder) return error(folder.error());
  BrainFolders brain;
  code_index::ranking::CodeFileRules rules;
  auto tree = workspace_files::tree::build_tree_for_dir(*folder, "", {brain, rules});
  if (!tree) return error(tree.error());
  Json files = Json::array();
  std::function<void(const std::vector<workspace_files::tree::WorkspaceTreeNode>&)> walk =
      [&](const std::vector<workspace_files::tree::WorkspaceTreeNode>& nodes) {
        for (const auto& node : nodes) {
          if (!node.is_directory) files.push_back(Json{{"path", node.path}, {"type", "file"}});
          if (node.children) walk(*node.children);
        }
      };
  walk(tree->tree);
  std::string text = platform::dump_compact(files);
  return done(std::move(text), Json{{"files", std::move(files)}});
}

// Keeps the file's content from before its first change for the window's
// diff review, when the window works in this folder.
void remember_for_window(const app_shell::AppHandle& app, std::string_view label, const fs::path& folder,
                         std::string_view path, const workspace_files::paths::ResolvedPath& target) {
  auto registry = app.get<app_shell::AppRegistry>();
  if (!registry) return;
  auto windows = registry->windows.lock();
  if (!windows) return;
  auto& entry = (**windows)[std::string(label)];
  if (entry.workspace_root && workspace_files::paths::folders_equivalent(*entry.workspace_root, folder)) {
    workspace_files::writes::remember_original_content(entry, path, target.resolved, target.jail);
  }
}

DispatchResult file_put(const app_shell::AppHandle& app, std::string_view label, const Json& payload) {
  auto path = payload_string(payload, {"path"});
  if (!path) return error("path is required");
  const std::string content = payload_string(payload, {"content"}).value_or("");
  auto folder = payload_tool_folder(app, payload);
  if (!folder) return error(folder.error());
  auto resolved = resolve_in(*folder, *path);
  if (!resolved) return error(resolved.error());
  remember_for_window(app, label, *folder, *path, *resolved);
  // Written as every workspace write is: the folders on the way opened
  // without following links, so a folder swapped for a link after the check
  // cannot send the write outside.
  auto replaced = workspace_files::writes::replace_locked(resolved->jail, resolved->resolved, *path, content,
                                                          std::nullopt);
  if (!replaced) return error(replaced.error());
  const bool existed = replaced->existed;
  const std::string& before_text = replaced->before_text;
  workspace_files::attribution::record_edit(*folder, *path, workspace_files::attribution::EditWho::Agent);
  const auto stats = workspace_files::writes::diff_stats(before_text, content);
  return done("file written", Json{{"diffStats", {{"added", stats.added}, {"removed", stats.removed}}},
                                   {"beforeContent", before_text},
                                   {"existed", existed},
                                   {"bytesWritten", content.size()}});
}

DispatchResult delete_file(const app_shell::AppHandle& app, std::string_view label, const Json& payload) {
  auto path = payload_string(payload, {"path"});
  if (!path) return error("path is required");
  auto folder = payload_tool_folder(app, payload);
  if (!folder) return error(folder.error());
  auto resolved = resolve_in(*folder, *path);
  if (!resolved) return error(resolved.error());
  const fs::path& target = resolved->resolved;
  // However the path was spelled ("/", "", "a/.."), the folder itself stays.
  auto canonical_target = platform::fs::canonicalize_existing_prefix(target);
  auto canonical_folder = platform::fs::canonicalize_existing_prefix(*folder);
  if (!canonical_target || !canonical_folder || *canonical_target == *canonical_folder) {
    return error(std::string(ROOT_DELETE_REFUSED_TEXT));
  }
  remember_for_window(app, label, *folder, *path, *resolved);
  std::error_code ec;
  const auto status = fs::symlink_status(target, ec);
  if (ec || !fs::exists(status)) return error(os_error_text(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
  // Removed from its folder opened without following links: a folder on the
  // way swapped for a link after the check is refused, never emptied where
  // the link leads.
  const fs::path below = target.parent_path().lexically_relative(resolved->jail);
  if (below.empty() || *below.begin() == "..") return error(std::string(platform::fs::OUTSIDE_ROOT_TEXT));
  auto removed = platform::fs::remove_beneath(resolved->jail, below == "." ? fs::path() : below,
                                              target.filename().string());
  if (!removed) return error(removed.error());
  return done("deleted");
}

DispatchResult command_cancel(const app_shell::AppHandle& app, const Json& payload) {
  auto id = payload_string(payload, {"cancelMessageId", "cancel_message_id"});
  if (!id || id->empty()) return error("cancelMessageId is required");
  auto controller = app.get<state::GatewayController>();
  const bool cancelled = controller && controller->inflight()->cancel(*id);
  return done(cancelled ? "cancelled" : "no matching in-flight command");
}

bool needs_root(std::string_view type) {
  return type == "file_put" || type == "delete_file" || type == "terminal_read" || type == "terminal_input" ||
         type == "terminal_stop" || type == "workspace_brain_reset_cache";
}

}  // namespace

bool is_long_running(std::string_view type) {
  return type == "execute" || type == "terminal_await_boundary" || type == "terminal_await_completion";
}

DispatchResult dispatch(const app_shell::AppHandle& app, const protocol::BrokerCommand& command) {
  try {
    const std::string& type = command.command_type;
    const Json& payload = command.payload;
    // Finding the window asks the window shell (on the main thread in the
    // program): only the commands that work in a window pay for it.
    std::optional<std::string> found_label;
    const auto label = [&]() -> const std::string& {
      if (!found_label) found_label = command_window_label(app, payload);
      return *found_label;
    };
    if (needs_root(type) && !window_has_workspace_root(app, label())) return error(std::string(NO_OPEN_PROJECT_TEXT));
    if (type == "ping") return protocol::ok("pong", "");
    if (type == "list_dir" || type == "list_directories") return list_dir(app, payload);
    if (type == "read_files") return read_files(app, payload);
    if (type == "list_files") return list_files(app, payload);
    if (type == "file_put") return file_put(app, label(), payload);
    if (type == "delete_file") return delete_file(app, label(), payload);
    if (type == "terminal_read") return dispatch_terminal_read(app, label(), payload);
    if (type == "terminal_input") return dispatch_terminal_input(app, label(), payload);
    if (type == "terminal_stop") return dispatch_terminal_stop(app, label(), payload);
    if (is_long_running(type)) return error(type + " must use the async gateway handler");
    if (type == "command_cancel") return command_cancel(app, payload);
    if (type == "gateway_action") return dispatch_gateway_action(app, payload);
    if (type == "host_chat_turn_start") return dispatch_host_chat_turn_start(app, payload);
    if (type == "host_chat_turn_stop") return dispatch_host_chat_turn_stop(app, payload);
    if (type == "host_turn_reply") return dispatch_host_turn_reply(app, payload);
    if (type == "llm_settings_get") return dispatch_llm_settings_get(app, label());
    if (type.starts_with("workspace_brain_")) return dispatch_workspace_brain(app, type, label(), payload);
    if (type == "desk_attach" || type == "desk_open_folder") return dispatch_desk_attach(app, label(), payload);
    if (type == "list_recent_workspaces") return dispatch_list_recent_workspaces(app);
    return error(std::string(UNKNOWN_COMMAND_PREFIX) + type);
  } catch (const std::exception& failure) {
    return error(failure.what());
  } catch (...) {
    return error("remote command failed");
  }
}

}  // namespace gateway::commands
