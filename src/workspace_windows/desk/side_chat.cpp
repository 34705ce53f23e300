/*
 * Creates a chat beside a window's desk in a fixed order: thread in the brain, binding, seat, then
 * the opening events. Both openers go through mint_and_seat_side_chat: open_side_chat_in_window
 * finds and canonicalizes the window's folder for it, while split_new_chat_in_window passes no
 * folder and then rotates the seated chat into a column. An empty folder string means folderless
 * all the way through, from the choice of brain to the returned outcome.
 */
#include "workspace_windows/desk/side_chat.hpp"

#include <utility>

#include "chat_lanes/chat_lane_host.hpp"
#include "workspace_files/paths/chat_lookups.hpp"
#include "app_shell/command_params.hpp"
#include "chat_lanes/lane_events.hpp"
#include "workspace_windows/folder_chats/chat_minting.hpp"
#include "workspace_windows/desk/desk_folder.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_create.hpp"

namespace workspace_windows::desk {

platform::OrderedJson to_ordered_json(const SideChatOpenOutcome& outcome) {
  platform::OrderedJson json = platform::OrderedJson::object();
  json["cancelled"] = outcome.cancelled;
  json["threadId"] = outcome.thread_id;
  json["folder"] = outcome.folder;
  return json;
}

platform::Result<SideChatOpenOutcome> mint_and_seat_side_chat(const app_shell::AppHandle& app,
                                                              std::string_view window_label, std::string_view folder) {
  auto host = app.get<chat_lanes::ChatLaneHost>();
  if (!host) return platform::fail(std::string(NO_LANE_HOST_TEXT));
  // The brain and the binding follow the same test: "" picks the brain for unbound chats and skips
  // bind_chat below, while "/work/a" picks that folder's brain and binds.
  auto brain = folder.empty() ? workspace_brain::workspace_brain_sqlite_path_for_unbound()
                              : folder_chats::folder_brain_path(folder);
  if (!brain) return platform::fail(std::move(brain.error()));
  auto minted = folder_chats::mint_chat(*brain, folder, workspace_brain::SIDE_CHAT_TITLE, SIDE_CHAT_NO_ID_TEXT);
  if (!minted) return platform::fail(std::move(minted.error()));

  if (!folder.empty()) {
    VV_TRY(host->bind_chat(minted->chat_id, folder));
    chat_lanes::emit_binding_changed(app, minted->chat_id, folder);
  }
  // Seating comes after the binding, so a folder chat already has its folder when it takes the
  // seat; the events below are sent only for a chat that got its seat.
  if (auto seated = host->supervisor()->seat_side_chat(window_label, minted->chat_id); !seated) {
    return platform::fail(std::move(seated.error()));
  }
  chat_lanes::emit_open_lanes_changed(app, window_label, minted->chat_id, true);
  folder_chats::announce_thread_created(app, minted->thread, folder);
  (void)app.emit(SIDE_CHAT_OPENED_EVENT, platform::Json{{"threadId", minted->chat_id},
                                                        {"folder", folder},
                                                        {"thread", minted->thread},
                                                        {"windowLabel", window_label},
                                                        {"seatedSide", host->supervisor()->seated_side_chats(window_label)}});
  return SideChatOpenOutcome{false, std::move(minted->chat_id), std::string(folder)};
}

platform::Result<SideChatOpenOutcome> open_side_chat_in_window(const app_shell::AppHandle& app,
                                                               std::string_view window_label) {
  auto host = app.get<chat_lanes::ChatLaneHost>();
  if (!host) return platform::fail(std::string(NO_LANE_HOST_TEXT));
  const folder_chats::RegistryWindowRoots roots(app.get<app_shell::AppRegistry>().get());
  std::string folder;
  // Having no project folder is not an error: folder stays empty and the chat becomes folderless.
  // One that is found but cannot be made canonical fails before a thread is created.
  if (auto project = workspace_files::paths::project_folder_for_window(*host->supervisor(), roots, window_label)) {
    auto canonical = canonicalize_project_folder(*project);
    if (!canonical) return platform::fail(std::move(canonical.error()));
    folder = std::move(*canonical);
  }
  return mint_and_seat_side_chat(app, window_label, folder);
}

platform::Result<chat_lanes::registry::LaneSnapshot> split_new_chat_in_window(const app_shell::AppHandle& app,
                                                                              std::string_view window_label) {
  auto host = app.get<chat_lanes::ChatLaneHost>();
  if (!host) return platform::fail(std::string(NO_LANE_HOST_TEXT));
  // Tested before minting, so a window in another layout is refused without leaving a new thread
  // behind.
  if (host->supervisor()->window_layout(window_label) != chat_lanes::desk::WindowLayout::columns) {
    return platform::fail(std::string(SPLIT_NEEDS_COLUMNS_TEXT));
  }
  auto side = mint_and_seat_side_chat(app, window_label, "");
  if (!side) return platform::fail(std::move(side.error()));
  // The chat is already seated at the side when it is rotated; the view event waits until it has
  // its column, and the snapshot is taken after that.
  if (auto rotated = host->supervisor()->rotate_into_column(window_label, side->thread_id); !rotated) {
    return platform::fail(std::move(rotated.error()));
  }
  const chat_lanes::LaneWindow window{app, std::string(window_label)};
  chat_lanes::emit_window_view_changed(window);
  // Sent a second time for this chat: the first, from mint_and_seat_side_chat, came before it was
  // in a column.
  chat_lanes::emit_open_lanes_changed(app, window_label, side->thread_id, true);
  return host->snapshot_for_window(window_label);
}

platform::Result<void> register_side_chat_command(app_shell::CommandTable& table) {
  return table.add(
      app_shell::make_command("virelo_side_chat_open", app_shell::CommandMode::Inline,
                              [](const app_shell::CommandContext& context) -> platform::Result<platform::OrderedJson> {
                                // The window is the one in the command's context; the command
                                // takes no folder or label as a parameter.
                                auto outcome = open_side_chat_in_window(context.app, context.window_label);
                                if (!outcome) return platform::fail(std::move(outcome.error()));
                                return to_ordered_json(*outcome);
                              }));
}

}  // namespace workspace_windows::desk
