#pragma once

// The chat-lane events other than generating-changed, and the desk record
// that goes with a desk change. Every emitter reports nothing: a payload
// that cannot be sent, or a desk that cannot be recorded, never fails the
// change that caused it. Call them with no chat-lane lock held; they take the
// table locks one at a time through the host.
//
// The desk-changed and window-view-changed payloads do not name their
// window and a page applies them to itself, so they go to their own window
// alone; sent to every window they would repaint the others with this one's
// desk and view. Binding-changed and open-lanes-changed go to every window.

#include <string>
#include <string_view>

#include "chat_lanes/chat_lane_host.hpp"
#include "app_shell/app_handle.hpp"
#include "platform/json.hpp"

namespace chat_lanes {

inline constexpr std::string_view BINDING_CHANGED_EVENT = "virelo://chat-lane-binding-changed";
inline constexpr std::string_view DESK_CHANGED_EVENT = "virelo://chat-lane-desk-changed";
inline constexpr std::string_view WINDOW_VIEW_CHANGED_EVENT = "virelo://window-view-changed";
inline constexpr std::string_view OPEN_LANES_CHANGED_EVENT = "virelo://open-lanes-changed";

// The history database file inside a workspace's brain cache folder.
inline constexpr std::string_view HISTORY_DATABASE_NAME = "workspace-history.sqlite";

// The window a change concerns: the application it lives in and its label.
struct LaneWindow {
  app_shell::AppHandle app;
  std::string label;
};

// {"chatId", "folder"}; "folder" is the binding's main folder, or empty when
// the chat is no longer bound.
void emit_binding_changed(const app_shell::AppHandle& app, std::string_view chat_id, std::string_view folder);

// Records the desk chat as the folder's "__workspace__" tab (both trimmed,
// only when neither is blank), then sends desk-changed with the texts as
// passed, then window-view-changed.
void emit_desk_changed(const LaneWindow& window, std::string_view desk_chat_id, std::string_view folder);

// The window's layout, columns, desk chat (null when none) and side chats.
// Sent only while a chat lane host is registered.
void emit_window_view_changed(const LaneWindow& window);

// {"windowLabel", "chatId", "seated", "seatedSide"}; "seatedSide" is empty
// without a registered host.
void emit_open_lanes_changed(const app_shell::AppHandle& app, std::string_view window_label,
                             std::string_view chat_id, bool seated);

// Re-announces the window's desk after a side chat or a column chat left it,
// and in the classic layout points the window's workspace root back at the
// desk chat's folder (a failure there keeps the earlier root).
void project_window_after_unseat(const LaneWindow& window, ChatLaneHost& host);

}  // namespace chat_lanes
