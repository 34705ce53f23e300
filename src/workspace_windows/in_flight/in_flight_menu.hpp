#pragma once

// The native menu items that jump to work in progress: the chats of the
// focused window ("chats:open:<chat>") and everything in flight in the whole
// program ("in_flight:<kind>:<id>": running or paused Tavrin jobs and chats
// whose turn is generating). Choosing one sends that chat's or job's row to
// every window, and the front end opens or focuses it.
//
// Everything here is rebuilt for each choice, on the thread that delivers
// the menu event, so titles and job states are those of that moment. The
// chat-lane tables and the job registry are read one lock at a time; no lock
// is held while rows are built or the event is sent.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat_lanes/chat_lane_host.hpp"
#include "app_shell/app_handle.hpp"
#include "platform/json.hpp"
#include "workspace_brain/tavrin_jobs.hpp"

namespace workspace_windows::in_flight {

inline constexpr std::string_view IN_FLIGHT_RETRIEVE_EVENT = "virelo://in-flight-retrieve";

// The fixed ids of the two families: a heading and two placeholders.
inline constexpr std::string_view CHATS_EMPTY_ID = "chats:empty";
inline constexpr std::string_view CHATS_HEADING_ID = "chats:in_flight_heading";
inline constexpr std::string_view IN_FLIGHT_EMPTY_ID = "in_flight:empty";
inline constexpr std::string_view OPEN_CHAT_PREFIX = "chats:open:";
inline constexpr std::string_view IN_FLIGHT_PREFIX = "in_flight:";

inline constexpr std::string_view TAVRIN_KIND = "tavrin";
inline constexpr std::string_view CHAT_KIND = "chat";
inline constexpr std::string_view OPEN_KIND = "open";

// What a row shows when its chat or job has no title of its own.
inline constexpr std::string_view UNTITLED_CHAT = "Chat";
inline constexpr std::string_view UNTITLED_JOB = "Tavrin";

// One chat or job as the front end receives it.
struct InFlightRow {
  std::string kind;  // "tavrin", "chat" (generating) or "open" (a chat of the focused window)
  std::string id;    // the job id or the chat id
  std::string title;
  std::string folder;        // empty for an unbound chat
  std::string folder_label;  // folder_label(folder)
  std::string status;        // "running", "paused", "generating" or empty
  std::string thread_id;     // the chat; a job's first coding chat, empty when it has none
  std::optional<std::string> thread_id_b;  // a job's second coding chat
  bool generating = false;

  // {"kind", "id", "title", "folder", "folderLabel", "status", "threadId",
  // "threadIdB" (only when there is one), "generating"}.
  platform::Json to_json() const;

  friend bool operator==(const InFlightRow&, const InFlightRow&) = default;
};

// Folder text -> thread id -> title, filled on first use of each folder, so
// one choice reads each folder's history index once however many rows share
// it.
using TitleCache = std::map<std::string, std::map<std::string, std::string>, std::less<>>;

// True for every id of the two families, whether or not a row matched;
// false for any other id, which the caller then handles itself.
bool handle_menu_event(const app_shell::AppHandle& app, std::string_view menu_id);

// The rows behind "chats:open:" items: the focused window's desk chat, then
// its seated side chats, each once, unsorted. Empty without a focused window
// or a chat lane host.
std::vector<InFlightRow> open_chat_rows(const app_shell::AppHandle& app, TitleCache& titles);

// The rows behind "in_flight:" items: live and paused jobs (Lite jobs left
// out), then generating chats that are not a listed job's coding chat;
// sorted running, generating, paused, each group by lower-cased title. A
// missing host or registry leaves out the rows that need it.
std::vector<InFlightRow> in_flight_snapshot(const chat_lanes::ChatLaneHost* host,
                                            const workspace_brain::TavrinJobRegistry* jobs, TitleCache& titles);

// Sends the row to every window, provided a workspace window is there to
// act on it; a failed send is dropped.
void emit_retrieve(const app_shell::AppHandle& app, const InFlightRow& row);

InFlightRow chat_row(const chat_lanes::ChatLaneHost& host, std::string_view chat_id, std::string_view kind,
                     TitleCache& titles);

// The thread's title in the folder's history, or "Chat" when it has none or
// the history cannot be read.
std::string thread_title_in_folder(std::string_view folder, std::string_view thread_id, TitleCache& titles);

// The folder's last path component, else the folder text trimmed.
std::string folder_label(std::string_view folder);

}  // namespace workspace_windows::in_flight
