/*
 * Builds and sends the events that tell pages about changed bindings, desks, window views and open
 * lanes. Payloads about the view are read from the host at the moment of sending, so a change must
 * be complete before its emitter is called. A desk change sets off a chain: the desk is recorded
 * in the folder's history database, desk-changed goes out, and the view event follows. Results of
 * sending and recording are dropped on purpose.
 */
#include "chat_lanes/lane_events.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "chat_lanes/desk/window_layout.hpp"
#include "app_shell/window_registry.hpp"
#include "platform/text/text.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_save.hpp"
#include "chat_lanes/window_canvas.hpp"

namespace chat_lanes {

namespace {

platform::Json string_array(const std::vector<std::string>& values) {
  platform::Json array = platform::Json::array();
  for (const auto& value : values) array.push_back(value);
  return array;
}

// Expects both texts already trimmed and not empty, as emit_desk_changed ensures. Without a cache
// directory for the folder nothing is recorded.
void record_desk(std::string_view desk_chat_id, std::string_view folder) {
  auto directory = workspace_brain::workspace_block_cache_dir_for_root(std::filesystem::path(std::string(folder)));
  if (!directory) return;
  (void)workspace_brain::persist_desk_thread_id(*directory / HISTORY_DATABASE_NAME, desk_chat_id);
}

}  // namespace

void emit_binding_changed(const app_shell::AppHandle& app, std::string_view chat_id, std::string_view folder) {
  platform::Json payload = platform::Json::object();
  payload["chatId"] = std::string(chat_id);
  payload["folder"] = std::string(folder);
  (void)app.emit(BINDING_CHANGED_EVENT, payload);
}

void emit_desk_changed(const LaneWindow& window, std::string_view desk_chat_id, std::string_view folder) {
  auto trimmed_chat = platform::text::trim(desk_chat_id);
  auto trimmed_folder = platform::text::trim(folder);
  if (!trimmed_chat.empty() && !trimmed_folder.empty()) {
    // Catches whatever path handling or the database write may throw, so that the events below are
    // still sent.
    try {
      record_desk(trimmed_chat, trimmed_folder);
    } catch (...) {
      // The desk record is a convenience for the next start; the change
      // itself has happened and is still announced.
    }
  }
  platform::Json payload = platform::Json::object();
  payload["deskChatId"] = std::string(desk_chat_id);
  payload["folder"] = std::string(folder);
  (void)window.app.emit_to(window.label, DESK_CHANGED_EVENT, payload);
  // Callers therefore get a view event with each desk change and need not send one themselves.
  emit_window_view_changed(window);
}

void emit_window_view_changed(const LaneWindow& window) {
  auto host = window.app.get<ChatLaneHost>();
  if (!host) return;
  LaneSnapshot snapshot = host->snapshot_for_window(window.label);
  platform::Json payload = platform::Json::object();
  payload["layout"] = std::string(desk::layout_name(snapshot.layout));
  payload["columns"] = string_array(snapshot.columns);
  // A missing desk chat becomes null here, while desk-changed uses an empty string for it.
  payload["deskChatId"] = snapshot.desk.desk_chat_id ? platform::Json(*snapshot.desk.desk_chat_id) : platform::Json();
  payload["seatedSide"] = string_array(snapshot.seated_side);
  (void)window.app.emit_to(window.label, WINDOW_VIEW_CHANGED_EVENT, payload);
}

void emit_open_lanes_changed(const app_shell::AppHandle& app, std::string_view window_label,
                             std::string_view chat_id, bool seated) {
  auto host = app.get<ChatLaneHost>();
  platform::Json payload = platform::Json::object();
  payload["windowLabel"] = std::string(window_label);
  payload["chatId"] = std::string(chat_id);
  payload["seated"] = seated;
  payload["seatedSide"] =
      host ? string_array(host->supervisor()->seated_side_chats(window_label)) : platform::Json::array();
  (void)app.emit(OPEN_LANES_CHANGED_EVENT, payload);
}

void project_window_after_unseat(const LaneWindow& window, ChatLaneHost& host) {
  // Desk and layout come from this one snapshot, so the decision about the root below matches the
  // desk that is announced.
  LaneSnapshot snapshot = host.snapshot_for_window(window.label);
  std::string desk_chat = snapshot.desk.desk_chat_id.value_or(std::string());
  std::string desk_folder;
  if (!desk_chat.empty()) {
    if (auto binding = host.supervisor()->binding(desk_chat)) desk_folder = binding->main.folder;
  }
  emit_desk_changed(window, desk_chat, desk_folder);
  // With no desk chat left, this sends an empty chat id and "seated" false.
  emit_open_lanes_changed(window.app, window.label, desk_chat, !desk_chat.empty());
  // The events are already out at this point; only moving the root is skipped.
  if (desk_folder.empty() || snapshot.layout != desk::WindowLayout::classic) return;
  if (auto registry = window.app.get<app_shell::AppRegistry>()) {
    (void)project_canvas_from_folder(window.app, *registry, window.label, desk_folder);
  }
}

}  // namespace chat_lanes
