/*
 * Holds the wording of chat-lane refusals in one place: constants where the text is fixed, small
 * builders where it names a chat or folder. The builders pass each caller-supplied piece through
 * ticked, so an oversized id cannot swell the message. The constants are views of string literals
 * and cost no allocation until a failure copies one into a std::string.
 */
#pragma once

// The fixed texts of the chat lanes. The front end shows them unchanged.

#include <string>
#include <string_view>

#include "platform/text/chars.hpp"

namespace chat_lanes::texts {

inline constexpr std::string_view CHAT_ID_REQUIRED = "Chat id is required.";
inline constexpr std::string_view FOLDER_REQUIRED = "Chat folder binding requires a non-empty folder path.";

// One text per locked table. LaneSupervisor's constructor hands each to its table, and an
// operation that cannot take the lock fails with the error the lock returns.
inline constexpr std::string_view BINDINGS_LOCK = "Chat lane bindings lock failed.";
inline constexpr std::string_view LIVE_LOCK = "Chat lane live registry lock failed.";
inline constexpr std::string_view DESK_LOCK = "Chat lane desk lock failed.";
inline constexpr std::string_view SEATED_SIDE_LOCK = "Chat lane seated-side lock failed.";
inline constexpr std::string_view LAYOUT_LOCK = "Chat lane layout lock failed.";
inline constexpr std::string_view COLUMNS_LOCK = "Chat lane columns lock failed.";
inline constexpr std::string_view CURRENT_VERSIONS_LOCK = "Chat lane current-versions lock failed.";
inline constexpr std::string_view TERMINAL_CWD_LOCK = "Chat lane terminal-cwd lock failed.";

// The label texts answer a window label that is blank after trimming; the split texts answer a
// column operation on a window in the classic layout.
inline constexpr std::string_view DESK_SET_NEEDS_LABEL = "Desk set requires a window label.";
inline constexpr std::string_view SEAT_NEEDS_LABEL = "Window label is required to seat a side chat.";
inline constexpr std::string_view ADD_COLUMN_NEEDS_LABEL = "Window label is required to add a column.";
inline constexpr std::string_view ADD_COLUMN_NEEDS_SPLIT = "Add column requires split view.";
// The number is spelled out here while add_column tests MAX_COLUMNS, so the two have to change
// together.
inline constexpr std::string_view SPLIT_VIEW_FULL = "Split view holds at most three chats.";
inline constexpr std::string_view ROTATE_NEEDS_LABEL = "Window label is required to rotate a column.";
inline constexpr std::string_view ROTATE_NEEDS_SPLIT = "Column rotate requires split view.";
inline constexpr std::string_view LAYOUT_NEEDS_LABEL = "Window label is required to set layout.";

// A chat id or folder comes from the caller and may be of any size; a
// refusal quotes only its start.
inline std::string ticked(std::string_view text) { return "`" + platform::text::quote_prefix(text) + "`"; }

inline std::string chat_id_too_long(std::string_view chat) { return "Chat id is too long: " + ticked(chat) + "."; }

inline std::string folder_too_long(std::string_view folder) {
  return "Chat folder path is too long: " + ticked(folder) + ".";
}

// Each part is shortened on its own. Chat c1 bound to /a and asked for /b reads: Chat c1 is
// already bound to /a; cannot rebind to /b, with the three parts in backticks.
inline std::string already_bound(std::string_view chat, std::string_view existing, std::string_view requested) {
  return "Chat " + ticked(chat) + " is already bound to " + ticked(existing) + "; cannot rebind to " +
         ticked(requested) + ".";
}

inline std::string no_main_bind_for_attach(std::string_view chat) {
  return "Chat " + ticked(chat) + " has no main bind. Bind the chat before attaching folders.";
}

inline std::string no_main_bind(std::string_view chat) { return "Chat " + ticked(chat) + " has no main bind."; }

// detach_folder answers with this before it touches the attached list, so a refused call changes
// nothing.
inline std::string main_folder_immutable(std::string_view chat) {
  return "Cannot detach the main folder of chat " + ticked(chat) + "; it is immutable.";
}

inline std::string focus_needs_column(std::string_view chat) {
  return "Focus requires a column chat; " + ticked(chat) + " is not seated.";
}

inline std::string promote_unbound(std::string_view chat) {
  return "Cannot promote unbound chat " + ticked(chat) + ". Bind the chat to a folder first.";
}

}  // namespace chat_lanes::texts
