/*
 * Puts a chosen folder to work in a window and reports which chat now has it. The command passes
 * its request to open_desk_folder_on_window, which makes the folder canonical and then follows the
 * window's layout: in columns it rebinds one chat, otherwise it keeps, seats or takes the named
 * chat and has the host open the folder with it. seat_chat_for_folder supplies that chat from the
 * folder's history database, creating a thread only when no listed one is usable. Events follow
 * the host's acceptance and carry the chat and folder it returned.
 */
#include "workspace_windows/desk/desk_folder.hpp"

#include <filesystem>
#include <utility>

#include "workspace_files/paths/canonical.hpp"
#include "workspace_files/paths/chat_lookups.hpp"
#include "app_shell/command_params.hpp"
#include "app_shell/window_registry.hpp"
#include "platform/fs/fs.hpp"
#include "platform/text/trim.hpp"
#include "chat_lanes/lane_events.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_create.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "chat_lanes/window_canvas.hpp"

namespace workspace_windows::desk {
namespace {

using chat_lanes::registry::PromoteOutcome;
using platform::Json;

bool equivalent(std::string_view a, std::string_view b) {
  return workspace_files::paths::folders_equivalent(std::filesystem::path(std::string(a)),
                                                      std::filesystem::path(std::string(b)));
}

// Unbound, or already working in the folder: a chat bound elsewhere is never
// moved by picking it for another folder.
bool usable_for(const chat_lanes::ChatLaneHost& host, const std::string& chat_id, std::string_view folder) {
  // Without a binding the answer is yes for whichever folder is asked about; with one, only the
  // main folder is compared. A chat bound to /work/a is thus usable for /work/a and refused for
  // /work/b.
  auto binding = host.supervisor()->binding(chat_id);
  return !binding || equivalent(binding->main.folder, folder);
}

void announce_thread_created(const app_shell::AppHandle& app, const Json& thread, std::string_view folder) {
  (void)app.emit(BRAIN_NOTIFY_EVENT, Json{{"action", "thread_created"}, {"thread", thread}, {"folder", folder}});
}

platform::Result<std::filesystem::path> brain_path_for(std::string_view folder) {
  auto directory = workspace_brain::workspace_block_cache_dir_for_root(std::filesystem::path(std::string(folder)));
  if (!directory) return directory;
  return *directory / chat_lanes::HISTORY_DATABASE_NAME;
}

}  // namespace

const platform::json_record::RecordReader<DeskOpenFolderRequest>& DeskOpenFolderRequest::json_reader() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid; the language makes that first construction thread-safe.
  static const auto reader = platform::json_record::RecordReader<DeskOpenFolderRequest>("DeskOpenFolderRequest")
                                 .required("folder", &DeskOpenFolderRequest::folder)
                                 .optional("deskChatId", &DeskOpenFolderRequest::desk_chat_id);
  return reader;
}

platform::Result<std::string> canonicalize_project_folder(std::string_view folder) {
  auto canonical = workspace_files::paths::canonical_workspace_path(
      std::filesystem::path(std::string(platform::text::trim(folder))));
  if (!canonical) return platform::fail(std::move(canonical.error()));
  return platform::fs::path_to_text_lossy(*canonical);
}

platform::Result<SeatedChat> seat_chat_for_folder(chat_lanes::ChatLaneHost& host, std::string_view canonical_folder) {
  auto brain = brain_path_for(canonical_folder);
  if (!brain) return platform::fail(std::move(brain.error()));
  auto index = workspace_brain::load_index(*brain);
  if (!index) return platform::fail(std::move(index.error()));

  // Keeps the order of the index, so front() below is the first listed thread that is usable; a
  // thread without an id is passed over.
  std::vector<std::string> usable;
  for (const Json& thread : index->threads) {
    auto id = workspace_files::paths::thread_id_from_value(thread);
    if (id && usable_for(host, *id, canonical_folder)) usable.push_back(std::move(*id));
  }
  // The recorded desk chat counts only if it is among the usable ones. With usable {a, b}, a
  // record of " b " is trimmed and picks b, while a record of c, or a blank one, falls through to
  // a.
  if (auto desk = platform::get_string(index->tab_thread_map, DESK_SCOPE)) {
    std::string trimmed(platform::text::trim(*desk));
    for (const auto& id : usable) {
      if (!trimmed.empty() && id == trimmed) return SeatedChat{id, std::nullopt};
    }
  }
  if (!usable.empty()) return SeatedChat{usable.front(), std::nullopt};

  workspace_brain::CreateThreadArgs args;
  args.folder = std::string(canonical_folder);
  args.title = std::string(NEW_CHAT_TITLE);
  auto created = workspace_brain::create_thread(*brain, args, std::nullopt);
  if (!created) return platform::fail(std::move(created.error()));
  auto id = workspace_files::paths::thread_id_from_value(*created);
  if (!id) return platform::fail(std::string(DESK_SEAT_NO_ID_TEXT));
  // Binding happens here only for a created thread. A reused one may still be unbound on return,
  // and the caller's open_desk_folder call gives the host both the chat and the folder.
  VV_TRY(host.bind_chat(*id, canonical_folder));
  return SeatedChat{std::move(*id), std::move(*created)};
}

platform::Result<PromoteOutcome> open_desk_folder_on_window(const app_shell::AppHandle& app,
                                                            std::string_view window_label, std::string_view folder,
                                                            std::string_view desk_chat_id) {
  auto canonical = canonicalize_project_folder(folder);
  if (!canonical) return platform::fail(std::move(canonical.error()));
  auto host = app.get<chat_lanes::ChatLaneHost>();
  if (!host) return platform::fail(std::string(NO_LANE_HOST_TEXT));
  const auto& lanes = *host->supervisor();
  const std::string named(platform::text::trim(desk_chat_id));
  const chat_lanes::LaneWindow window{app, std::string(window_label)};

  // Columns have no part in seating: a named chat wins, else the focused column's, and with
  // neither the call fails without creating a thread. The turn bus and the canvas are left alone
  // here.
  if (lanes.window_layout(window_label) == chat_lanes::desk::WindowLayout::columns) {
    std::optional<std::string> target = named.empty() ? lanes.focused_column(window_label) : named;
    if (!target) return platform::fail(std::string(NO_FOCUSED_CHAT_TEXT));
    auto binding = host->bind_chat(*target, *canonical);
    if (!binding) return platform::fail(std::move(binding.error()));
    chat_lanes::emit_binding_changed(app, binding->chat_id, binding->main.folder);
    chat_lanes::emit_window_view_changed(window);
    return PromoteOutcome{binding->chat_id, binding->main.folder, *binding};
  }

  std::string chat = named;
  std::optional<Json> created_thread;
  if (chat.empty()) {
    auto desk = lanes.desk_chat_id(window_label);
    auto desk_binding = desk ? lanes.binding(*desk) : std::nullopt;
    // Opening the folder the desk already works in keeps its current chat, even if the folder's
    // record names another one. A desk chat that is unbound has no folder to compare, so it goes
    // to the seat search.
    if (desk_binding && equivalent(desk_binding->main.folder, *canonical)) {
      chat = *desk;
    } else {
      auto seated = seat_chat_for_folder(*host, *canonical);
      if (!seated) return platform::fail(std::move(seated.error()));
      chat = std::move(seated->chat_id);
      created_thread = std::move(seated->created_thread);
    }
  }
  auto outcome = host->open_desk_folder(window_label, chat, *canonical);
  if (!outcome) return outcome;
  chat_lanes::emit_binding_changed(app, outcome->desk_chat_id, outcome->folder);
  chat_lanes::emit_desk_changed(window, outcome->desk_chat_id, outcome->folder);
  // Done only after the host accepted the chat, so a refused open leaves the turn routing as it
  // was.
  if (auto bus = app.get<DeskTurnBus>()) bus->bind_chat_window(outcome->desk_chat_id, window_label);
  // A switch to split view meanwhile leaves the root where the columns put it.
  if (lanes.window_layout(window_label) == chat_lanes::desk::WindowLayout::classic) {
    auto registry = app.get<app_shell::AppRegistry>();
    if (!registry) return platform::fail(app_shell::lock_error());
    if (auto projected = chat_lanes::project_canvas_from_folder(app, *registry, window_label, outcome->folder);
        !projected) {
      return platform::fail(std::move(projected.error()));
    }
  }
  // Set only when the seat search had to create the thread; a reused chat sends no thread_created
  // event.
  if (created_thread) announce_thread_created(app, *created_thread, outcome->folder);
  return outcome;
}

platform::Result<void> register_desk_folder_command(app_shell::CommandTable& table) {
  return table.add(app_shell::make_command(
      "virelo_desk_open_folder", app_shell::CommandMode::Task,
      [](const app_shell::CommandContext& context,
         DeskOpenFolderRequest request) -> platform::Result<platform::OrderedJson> {
        auto outcome =
            open_desk_folder_on_window(context.app, context.window_label, request.folder, request.desk_chat_id);
        if (!outcome) return platform::fail(std::move(outcome.error()));
        return chat_lanes::registry::to_ordered_json(*outcome);
      },
      app_shell::required<DeskOpenFolderRequest>("request")));
}

}  // namespace workspace_windows::desk
