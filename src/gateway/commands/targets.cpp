#include "gateway/commands/targets.hpp"

#include <algorithm>

#include "app_shell/window_registry.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/trim.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_files/paths/chat_lookups.hpp"

namespace gateway::commands {

using platform::Json;

std::optional<std::string> payload_string(const Json& payload, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Json* value = platform::find_member(payload, key);
    if (value != nullptr && value->is_string()) return value->get<std::string>();
  }
  return std::nullopt;
}

std::string resolve_target_window_label(const app_shell::AppHandle& app) {
  const auto labels = app.shell().window_labels();
  for (const std::string& label : labels) {
    auto focused = app.shell().has_focus(label);
    if (focused && *focused) return label;
  }
  if (std::find(labels.begin(), labels.end(), "main") != labels.end()) return "main";
  if (!labels.empty()) return labels.front();
  return "main";
}

std::string command_window_label(const app_shell::AppHandle& app, const Json& payload) {
  std::optional<std::string> named = payload_string(payload, {"windowLabel", "window_label"});
  if (!named) {
    if (const Json* owner = platform::find_member(payload, "terminalOwner")) named = payload_string(*owner, {"windowLabel"});
  }
  if (named) {
    const auto labels = app.shell().window_labels();
    if (std::find(labels.begin(), labels.end(), *named) != labels.end()) return *named;
  }
  return resolve_target_window_label(app);
}

bool window_has_workspace_root(const app_shell::AppHandle& app, std::string_view window_label) {
  auto registry = app.get<app_shell::AppRegistry>();
  if (!registry) return false;
  auto windows = registry->windows.lock();
  if (!windows) return false;
  auto found = (*windows)->find(std::string(window_label));
  return found != (*windows)->end() && found->second.workspace_root.has_value();
}

std::vector<std::filesystem::path> OpenWindowFolders::open_folders() const {
  std::vector<std::filesystem::path> out;
  const auto labels = app_.shell().window_labels();
  if (auto registry = app_.get<app_shell::AppRegistry>()) {
    if (auto windows = registry->windows.lock()) {
      for (const auto& [label, state] : **windows) {
        if (!state.workspace_root) continue;
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) continue;
        out.push_back(*state.workspace_root);
      }
    }
  }
  if (auto lanes = app_.get<chat_lanes::ChatLaneHost>()) {
    const auto& supervisor = lanes->supervisor();
    for (const std::string& label : supervisor->window_labels_with_open_lanes()) {
      if (std::find(labels.begin(), labels.end(), label) == labels.end()) continue;
      std::vector<std::string> chats = supervisor->seated_side_chats(label);
      if (auto desk = supervisor->desk_chat_id(label)) chats.push_back(*desk);
      for (const std::string& chat : chats) {
        auto binding = supervisor->binding(chat);
        if (!binding) continue;
        out.emplace_back(binding->main.folder);
        for (const auto& attached : binding->attached) out.emplace_back(attached.folder);
      }
    }
  }
  return out;
}

platform::Result<std::filesystem::path> payload_tool_folder(const app_shell::AppHandle& app, const Json& payload) {
  const auto thread = payload_string(payload, {"threadId", "thread_id"});
  const auto named = payload_string(payload, {"workspaceRootPath", "workspace_root_path"});
  OpenWindowFolders open(app);
  if (thread && !platform::text::trim(*thread).empty()) {
    auto lanes = app.get<chat_lanes::ChatLaneHost>();
    if (!lanes) return platform::fail(std::string(FOLDER_NOT_OPEN_TEXT));
    auto folder = VV_TRY(workspace_files::paths::lane_main_folder(*lanes->supervisor(), std::string_view(*thread)));
    if (!workspace_files::paths::is_open_folder(open, folder)) return platform::fail(std::string(FOLDER_NOT_OPEN_TEXT));
    return folder;
  }
  return workspace_files::paths::canvas_folder(named ? std::optional<std::string_view>(*named) : std::nullopt, &open);
}

std::string os_error_text(const std::error_code& ec) {
  return platform::fs::os_text(ec.value()) + " (os error " + std::to_string(ec.value()) + ")";
}

std::string folder_display_name(const std::string& folder) {
  std::filesystem::path path(folder);
  while (!path.empty() && !path.has_filename() && path.has_parent_path() && path != path.parent_path()) {
    path = path.parent_path();
  }
  const std::string name = platform::fs::path_to_text_lossy(path.filename());
  return name.empty() ? std::string("Workspace") : name;
}

platform::Result<std::filesystem::path> BrainFolders::data_dir_for_root(const std::filesystem::path& root) const {
  return workspace_brain::workspace_brain_data_dir_for_root(root);
}

}  // namespace gateway::commands
