/*
 * Carries out the window's folder commands: start a desk chat, choose a folder, show a folder in
 * the file manager; mint_folder_chat also creates and binds a chat without seating it.
 * open_desk_new_chat_in_window takes one of three paths, by layout and by whether the desk has a
 * folder: a split chat, the folder chooser, or a new chat put on the desk. Choosing a folder only
 * emits an event with the canonical path; it binds nothing itself. The command lambdas supply the
 * window label from their context and turn outcomes into JSON.
 */
#include "workspace_windows/folder_chats/folder_chats.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "chat_lanes/chat_lane_host.hpp"
#include "desktop/folder_chooser.hpp"
#include "workspace_files/paths/chat_lookups.hpp"
#include "app_shell/command_params.hpp"
#include "desktop/os_integration.hpp"
#include "workspace_windows/lifecycle/open_windows.hpp"
#include "platform/text/trim.hpp"
#include "chat_lanes/lane_events.hpp"
#include "workspace_windows/folder_chats/chat_minting.hpp"
#include "workspace_windows/desk/desk_folder.hpp"
#include "workspace_windows/desk/side_chat.hpp"
#include "chat_lanes/window_canvas.hpp"

namespace workspace_windows::folder_chats {
namespace {

// Turns a missing host into an error result; on success the caller holds a shared_ptr, which keeps
// the host alive while it works.
platform::Result<std::shared_ptr<chat_lanes::ChatLaneHost>> lane_host(const app_shell::AppHandle& app) {
  auto host = app.get<chat_lanes::ChatLaneHost>();
  if (!host) return platform::fail(std::string(desk::NO_LANE_HOST_TEXT));
  return host;
}

}  // namespace

platform::OrderedJson to_ordered_json(const DeskNewChatOutcome& outcome) {
  platform::OrderedJson json = platform::OrderedJson::object();
  json["cancelled"] = outcome.cancelled;
  json["openedFolder"] = outcome.opened_folder;
  json["threadId"] = outcome.thread_id;
  json["folder"] = outcome.folder;
  json["priorChatId"] = outcome.prior_chat_id;
  return json;
}

platform::OrderedJson to_ordered_json(const FolderPickOutcome& outcome) {
  platform::OrderedJson json = platform::OrderedJson::object();
  json["cancelled"] = outcome.cancelled;
  json["folder"] = outcome.folder;
  return json;
}

platform::Result<FolderChat> mint_folder_chat(const app_shell::AppHandle& app, std::string_view folder) {
  auto host = lane_host(app);
  if (!host) return platform::fail(std::move(host.error()));
  // Made canonical once, so the brain, the stored thread, the binding and both events name the
  // folder with the same text.
  auto canonical = desk::canonicalize_project_folder(folder);
  if (!canonical) return platform::fail(std::move(canonical.error()));
  auto brain = folder_brain_path(*canonical);
  if (!brain) return platform::fail(std::move(brain.error()));
  auto minted =
      mint_chat(*brain, *canonical, desk::NEW_CHAT_TITLE, FOLDER_CHAT_NO_ID_TEXT);
  if (!minted) return platform::fail(std::move(minted.error()));
  // Neither event is sent unless the binding succeeded, so listeners hear of the chat only once it
  // works in its folder.
  if (auto bound = (*host)->bind_chat(minted->chat_id, *canonical); !bound) {
    return platform::fail(std::move(bound.error()));
  }
  chat_lanes::emit_binding_changed(app, minted->chat_id, *canonical);
  announce_thread_created(app, minted->thread, *canonical);
  return FolderChat{std::move(minted->chat_id), std::move(*canonical)};
}

platform::Result<DeskNewChatOutcome> open_desk_new_chat_in_window(const app_shell::AppHandle& app,
                                                                  std::string_view window_label) {
  auto host_result = lane_host(app);
  if (!host_result) return platform::fail(std::move(host_result.error()));
  auto& host = **host_result;
  const auto& lanes = *host.supervisor();

  if (lanes.window_layout(window_label) == chat_lanes::desk::WindowLayout::columns) {
    auto snapshot = desk::split_new_chat_in_window(app, window_label);
    if (!snapshot) return platform::fail(std::move(snapshot.error()));
    // Reports the desk chat as the snapshot has it, "" when there is none; the folder and the
    // prior chat stay empty on this path.
    return DeskNewChatOutcome{false, false, snapshot->desk.desk_chat_id.value_or(""), "", ""};
  }

  auto desk_folder = workspace_files::paths::desk_folder_for_window(lanes, window_label);
  // With no desk folder there is nothing to create a chat in, so the user is asked for one and no
  // chat is minted: a pick of /work/a gives {false, true, "", "/work/a", ""}, a cancelled one
  // {true, false, "", "", ""}.
  if (!desk_folder) {
    auto picked = open_folder_in_window(app, window_label);
    if (!picked) return platform::fail(std::move(picked.error()));
    return DeskNewChatOutcome{picked->cancelled, !picked->cancelled, "", picked->folder, ""};
  }

  // Must be read before open_desk_folder puts the new chat on the desk; it goes into the event and
  // the outcome as the chat that was there, or "".
  const std::string prior = lanes.desk_chat_id(window_label).value_or("");
  auto brain = folder_brain_path(*desk_folder);
  if (!brain) return platform::fail(std::move(brain.error()));
  auto minted =
      mint_chat(*brain, *desk_folder, desk::NEW_CHAT_TITLE, DESK_MINT_NO_ID_TEXT);
  if (!minted) return platform::fail(std::move(minted.error()));
  if (auto bound = host.bind_chat(minted->chat_id, *desk_folder); !bound) {
    return platform::fail(std::move(bound.error()));
  }
  // The binding above comes first, so the host is handed a chat that already works in the folder.
  // From here on desk->folder, the folder the host returned, is used instead of desk_folder.
  auto desk = host.open_desk_folder(window_label, minted->chat_id, *desk_folder);
  if (!desk) return platform::fail(std::move(desk.error()));

  const chat_lanes::LaneWindow window{app, std::string(window_label)};
  chat_lanes::emit_binding_changed(app, desk->desk_chat_id, desk->folder);
  chat_lanes::emit_desk_changed(window, desk->desk_chat_id, desk->folder);
  chat_lanes::emit_open_lanes_changed(app, window_label, minted->chat_id, true);
  auto registry = app.get<app_shell::AppRegistry>();
  if (!registry) return platform::fail(app_shell::lock_error());
  // Projection precedes the two announcements below, so they go out only when the window's canvas
  // has taken the folder.
  if (auto projected = chat_lanes::project_canvas_from_folder(app, *registry, window_label, desk->folder);
      !projected) {
    return platform::fail(std::move(projected.error()));
  }
  announce_thread_created(app, minted->thread, desk->folder);
  (void)app.emit(DESK_CHAT_OPENED_EVENT, platform::Json{{"threadId", minted->chat_id},
                                                        {"folder", desk->folder},
                                                        {"priorChatId", prior},
                                                        {"thread", minted->thread},
                                                        {"windowLabel", window_label}});
  return DeskNewChatOutcome{false, false, std::move(minted->chat_id), desk->folder, prior};
}

platform::Result<FolderPickOutcome> open_folder_in_window(const app_shell::AppHandle& app,
                                                          std::string_view window_label) {
  auto picked = desktop::pick_folder(app, window_label, desktop::OPEN_WORKSPACE_TITLE);
  if (!picked) {
    // A cancel can arrive in two ways, as this error text or as success without a path; both
    // become a cancelled outcome, and any other error is passed on.
    if (picked.error() == SELECTION_CANCELLED_TEXT) return FolderPickOutcome{true, ""};
    return platform::fail(std::move(picked.error()));
  }
  if (!*picked) return FolderPickOutcome{true, ""};
  auto canonical = desk::canonicalize_project_folder(**picked);
  if (!canonical) return platform::fail(std::move(canonical.error()));

  platform::Json payload = to_json(workspace_files::watcher::WorkspaceState{true, *canonical});
  payload["windowLabel"] = window_label;
  // The event is the whole effect of a pick, so a failed emit is returned as an error, unlike the
  // announcements of new chats, whose emit results are dropped.
  VV_TRY(app.emit(lifecycle::OPEN_WORKSPACE_EVENT, payload));
  return FolderPickOutcome{false, std::move(*canonical)};
}

platform::Result<void> reveal_chat_folder_in_window(const app_shell::AppHandle& app, std::string_view window_label,
                                                    std::string_view chat_id) {
  auto host = lane_host(app);
  if (!host) return platform::fail(std::move(host.error()));
  const auto& lanes = *(*host)->supervisor();
  const std::string_view chat = platform::text::trim(chat_id);
  std::optional<std::string> path;
  // A blank id means the window's project folder. A named chat without a binding, or with a blank
  // folder, does not fall back to it: path stays empty.
  if (!chat.empty()) {
    if (auto binding = lanes.binding(chat)) {
      std::string folder(platform::text::trim(binding->main.folder));
      if (!folder.empty()) path = std::move(folder);
    }
  } else {
    const RegistryWindowRoots roots(app.get<app_shell::AppRegistry>().get());
    path = workspace_files::paths::project_folder_for_window(lanes, roots, window_label);
  }
  // Nothing to show counts as success: the file manager is not opened and the caller gets no
  // error.
  if (!path) return {};
  return desktop::reveal_path_in_file_manager(*path);
}

platform::Result<void> register_folder_chat_commands(app_shell::CommandTable& table) {
  std::vector<app_shell::CommandEntry> entries;
  entries.push_back(
      app_shell::make_command("virelo_desk_new_chat", app_shell::CommandMode::Inline,
                              [](const app_shell::CommandContext& context) -> platform::Result<platform::OrderedJson> {
                                auto outcome = open_desk_new_chat_in_window(context.app, context.window_label);
                                if (!outcome) return platform::fail(std::move(outcome.error()));
                                return to_ordered_json(*outcome);
                              }));
  entries.push_back(
      app_shell::make_command("virelo_open_folder", app_shell::CommandMode::Inline,
                              [](const app_shell::CommandContext& context) -> platform::Result<platform::OrderedJson> {
                                auto outcome = open_folder_in_window(context.app, context.window_label);
                                if (!outcome) return platform::fail(std::move(outcome.error()));
                                return to_ordered_json(*outcome);
                              }));
  entries.push_back(app_shell::make_command("virelo_reveal_desk_folder", app_shell::CommandMode::Inline,
                                 [](const app_shell::CommandContext& context) -> platform::Result<void> {
                                   return reveal_chat_folder_in_window(context.app, context.window_label, "");
                                 }));
  entries.push_back(app_shell::make_command(
      "virelo_reveal_chat_folder", app_shell::CommandMode::Inline,
      [](const app_shell::CommandContext& context, std::optional<std::string> chat_id) -> platform::Result<void> {
        // An omitted chatId becomes "", so this command then does the same as
        // virelo_reveal_desk_folder.
        return reveal_chat_folder_in_window(context.app, context.window_label, chat_id.value_or(""));
      },
      app_shell::optional<std::string>("chatId")));
  for (auto& entry : entries) {
    // Entries are added in order and the first failure ends the loop; nothing here takes out those
    // added before it.
    VV_TRY(table.add(std::move(entry)));
  }
  return {};
}

}  // namespace workspace_windows::folder_chats
