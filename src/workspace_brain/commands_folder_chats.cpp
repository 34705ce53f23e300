/*
 * Mints chats bound to a project folder, opens a folder in a window and reveals a chat's folder,
 * for the commands registered at the end. Both minting paths run the same chain: find the folder's
 * brain file, mint the chat there, bind it in the lane host, then emit events. A failing step ends
 * the chain and its error text goes up to the caller. The lane host comes from the app handle and
 * holds the bindings and the desk state that the window functions read.
 */
#include "workspace_brain/commands_folder_chats.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "chat_lanes/chat_lane_host.hpp"
#include "chat_lanes/pick_folder/pick_folder.hpp"
#include "lib_sections/chat_lookups.hpp"
#include "lib_sections/command_params.hpp"
#include "lib_sections/commands_os_integration.hpp"
#include "lib_sections/commands_workspace_lifecycle.hpp"
#include "platform/text_trim.hpp"
#include "workspace_brain/chat_lane_events.hpp"
#include "workspace_brain/chat_minting.hpp"
#include "workspace_brain/commands_desk_folder.hpp"
#include "workspace_brain/commands_side_chat.hpp"
#include "workspace_brain/window_canvas.hpp"

namespace lib_sections::commands_folder_chats {
namespace {

// Callers keep the returned shared pointer for as long as they use the host or its supervisor,
// since both are reached through it.
platform::Result<std::shared_ptr<chat_lanes::ChatLaneHost>> lane_host(const AppHandle& app) {
  auto host = app.get<chat_lanes::ChatLaneHost>();
  if (!host) return platform::fail(std::string(commands_desk_folder::NO_LANE_HOST_TEXT));
  return host;
}

}  // namespace

// A text with no value goes out as an empty string rather than as null or a left-out key, so the
// receiver tells the cases apart by the two flags and by which texts are empty.
platform::OrderedJson to_ordered_json(const DeskNewChatOutcome& outcome) {
  platform::OrderedJson json = platform::OrderedJson::object();
  json["cancelled"] = outcome.cancelled;
  json["openedFolder"] = outcome.openedFolder;
  json["threadId"] = outcome.threadId;
  json["folder"] = outcome.folder;
  json["priorChatId"] = outcome.priorChatId;
  return json;
}

platform::OrderedJson to_ordered_json(const FolderPickOutcome& outcome) {
  platform::OrderedJson json = platform::OrderedJson::object();
  json["cancelled"] = outcome.cancelled;
  json["folder"] = outcome.folder;
  return json;
}

// The folder is canonicalized first so that the brain path, the binding, the events and the
// returned value all carry the same spelling. A failed bind returns before either event, so this
// function announces a chat only once it is bound.
platform::Result<FolderChat> mint_folder_chat(const AppHandle& app, std::string_view folder) {
  auto host = lane_host(app);
  if (!host) return platform::fail(std::move(host.error()));
  auto canonical = commands_desk_folder::canonicalize_project_folder(folder);
  if (!canonical) return platform::fail(std::move(canonical.error()));
  auto brain = chat_minting::folder_brain_path(*canonical);
  if (!brain) return platform::fail(std::move(brain.error()));
  auto minted =
      chat_minting::mint_chat(*brain, *canonical, commands_desk_folder::NEW_CHAT_TITLE, FOLDER_CHAT_NO_ID_TEXT);
  if (!minted) return platform::fail(std::move(minted.error()));
  if (auto bound = (*host)->bind_chat(minted->chat_id, *canonical); !bound) {
    return platform::fail(std::move(bound.error()));
  }
  // Both events read values that the return below moves out, so they have to come first.
  chat_lanes::emit_binding_changed(app, minted->chat_id, *canonical);
  chat_minting::announce_thread_created(app, minted->thread, *canonical);
  return FolderChat{std::move(minted->chat_id), std::move(*canonical)};
}

// Takes one of three ways: a window laid out in columns gets a split, a window with no desk folder
// gets the folder chooser, and otherwise a chat is minted in the desk's folder and opened on the
// desk.
platform::Result<DeskNewChatOutcome> open_desk_new_chat_in_window(const AppHandle& app,
                                                                  std::string_view window_label) {
  auto host_result = lane_host(app);
  if (!host_result) return platform::fail(std::move(host_result.error()));
  auto& host = **host_result;
  const auto& lanes = *host.supervisor();

  if (lanes.window_layout(window_label) == chat_lanes::desk::WindowLayout::columns) {
    auto snapshot = commands_side_chat::split_new_chat_in_window(app, window_label);
    if (!snapshot) return platform::fail(std::move(snapshot.error()));
    return DeskNewChatOutcome{false, false, snapshot->desk.deskChatId.value_or(""), "", ""};
  }

  auto desk_folder = desk_folder_for_window(lanes, window_label);
  if (!desk_folder) {
    auto picked = open_folder_in_window(app, window_label);
    if (!picked) return platform::fail(std::move(picked.error()));
    // No chat is minted on this way. A cancelled chooser gives {true, false, "", "", ""}, and a
    // chosen folder gives {false, true, "", folder, ""}.
    return DeskNewChatOutcome{picked->cancelled, !picked->cancelled, "", picked->folder, ""};
  }

  // Read before open_desk_folder is given the new chat, so that priorChatId names the chat that
  // was on the desk until then; it is empty when there was none.
  const std::string prior = lanes.desk_chat_id(window_label).value_or("");
  auto brain = chat_minting::folder_brain_path(*desk_folder);
  if (!brain) return platform::fail(std::move(brain.error()));
  auto minted =
      chat_minting::mint_chat(*brain, *desk_folder, commands_desk_folder::NEW_CHAT_TITLE, DESK_MINT_NO_ID_TEXT);
  if (!minted) return platform::fail(std::move(minted.error()));
  if (auto bound = host.bind_chat(minted->chat_id, *desk_folder); !bound) {
    return platform::fail(std::move(bound.error()));
  }
  auto desk = host.open_desk_folder(window_label, minted->chat_id, *desk_folder);
  if (!desk) return platform::fail(std::move(desk.error()));

  const chat_lanes::LaneWindow window{app, std::string(window_label)};
  chat_lanes::emit_binding_changed(app, desk->deskChatId, desk->folder);
  chat_lanes::emit_desk_changed(window, desk->deskChatId, desk->folder);
  chat_lanes::emit_open_lanes_changed(app, window_label, minted->chat_id, true);
  // The chat is already bound and on the desk by now, so an error from here on does not mean that
  // no chat was made.
  auto registry = app.get<AppRegistry>();
  if (!registry) return platform::fail(lock_error());
  if (auto projected = chat_lanes::project_canvas_from_folder(app, *registry, window_label, desk->folder);
      !projected) {
    return platform::fail(std::move(projected.error()));
  }
  chat_minting::announce_thread_created(app, minted->thread, desk->folder);
  (void)app.emit(DESK_CHAT_OPENED_EVENT, platform::Json{{"threadId", minted->chat_id},
                                                        {"folder", desk->folder},
                                                        {"priorChatId", prior},
                                                        {"thread", minted->thread},
                                                        {"windowLabel", window_label}});
  return DeskNewChatOutcome{false, false, std::move(minted->chat_id), desk->folder, prior};
}

platform::Result<FolderPickOutcome> open_folder_in_window(const AppHandle& app, std::string_view window_label) {
  auto picked = pick_folder::pick_folder(app, window_label, pick_folder::OPEN_WORKSPACE_TITLE);
  if (!picked) {
    // A cancel can arrive as this error text or, below, as an empty answer; both become the same
    // cancelled outcome, while any other error fails the call.
    if (picked.error() == SELECTION_CANCELLED_TEXT) return FolderPickOutcome{true, ""};
    return platform::fail(std::move(picked.error()));
  }
  if (!*picked) return FolderPickOutcome{true, ""};
  auto canonical = commands_desk_folder::canonicalize_project_folder(**picked);
  if (!canonical) return platform::fail(std::move(canonical.error()));

  platform::Json payload = to_json(WorkspaceState{true, *canonical});
  payload["windowLabel"] = window_label;
  // Sending this event is all that is done with the chosen folder here, so a failed send fails the
  // call, unlike the desk event above, whose result is dropped.
  if (auto sent = app.emit(OPEN_WORKSPACE_EVENT, payload); !sent) return platform::fail(std::move(sent.error()));
  return FolderPickOutcome{false, std::move(*canonical)};
}

// A chat id that is blank after trimming means the window's project folder. A chat id with no
// binding, or whose bound folder is blank, does not fall back to the window: nothing is revealed
// and the call still succeeds.
platform::Result<void> reveal_chat_folder_in_window(const AppHandle& app, std::string_view window_label,
                                                    std::string_view chat_id) {
  auto host = lane_host(app);
  if (!host) return platform::fail(std::move(host.error()));
  const auto& lanes = *(*host)->supervisor();
  const std::string_view chat = platform::text::trim(chat_id);
  std::optional<std::string> path;
  if (!chat.empty()) {
    if (auto binding = lanes.binding(chat)) {
      std::string folder(platform::text::trim(binding->main.folder));
      if (!folder.empty()) path = std::move(folder);
    }
  } else {
    const chat_minting::RegistryWindowRoots roots(app.get<AppRegistry>().get());
    path = project_folder_for_window(lanes, roots, window_label);
  }
  if (!path) return {};
  return reveal_path_in_file_manager(*path);
}

// Stops at the first entry the table refuses and returns that error; the entries before it have
// been added by then.
platform::Result<void> register_folder_chat_commands(CommandTable& table) {
  std::vector<CommandEntry> entries;
  entries.push_back(make_command("virelo_desk_new_chat", CommandMode::Inline,
                                 [](const CommandContext& context) -> platform::Result<platform::OrderedJson> {
                                   auto outcome = open_desk_new_chat_in_window(context.app, context.window_label);
                                   if (!outcome) return platform::fail(std::move(outcome.error()));
                                   return to_ordered_json(*outcome);
                                 }));
  entries.push_back(make_command("virelo_open_folder", CommandMode::Inline,
                                 [](const CommandContext& context) -> platform::Result<platform::OrderedJson> {
                                   auto outcome = open_folder_in_window(context.app, context.window_label);
                                   if (!outcome) return platform::fail(std::move(outcome.error()));
                                   return to_ordered_json(*outcome);
                                 }));
  entries.push_back(make_command("virelo_reveal_desk_folder", CommandMode::Inline,
                                 [](const CommandContext& context) -> platform::Result<void> {
                                   return reveal_chat_folder_in_window(context.app, context.window_label, "");
                                 }));
  entries.push_back(make_command(
      "virelo_reveal_chat_folder", CommandMode::Inline,
      [](const CommandContext& context, std::optional<std::string> chat_id) -> platform::Result<void> {
        // A left-out chatId becomes an empty text and so reveals the window's folder, as
        // virelo_reveal_desk_folder does.
        return reveal_chat_folder_in_window(context.app, context.window_label, chat_id.value_or(""));
      },
      optional<std::string>("chatId")));
  for (auto& entry : entries) {
    if (auto added = table.add(std::move(entry)); !added) return added;
  }
  return {};
}

}  // namespace lib_sections::commands_folder_chats
