#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app_shell/window_registry.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "gateway/commands/dispatch.hpp"
#include "gateway/commands/targets.hpp"
#include "platform/fs/fs.hpp"
#include "platform/ids/ids.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/trim.hpp"
#include "workspace_brain/feed_loader.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/thread_save.hpp"
#include "workspace_files/paths/chat_lookups.hpp"

namespace gateway::commands {

namespace fs = std::filesystem;
using platform::Json;
using protocol::DispatchResult;
using protocol::done;
using protocol::error;

inline constexpr std::string_view NO_LIVE_CHAT_TEXT = "Open that folder on the phone: the desktop has no live chat to attach.";
inline constexpr std::string_view NO_WINDOW_TEXT = "No Virelo window is available to open that folder.";

namespace {

// The brain database of the command's working folder.
platform::Result<fs::path> brain_database(const app_shell::AppHandle& app, const Json& payload) {
  auto folder = VV_TRY(payload_tool_folder(app, payload));
  return workspace_brain::workspace_brain_sqlite_path_for_root(folder);
}

Json lane_record(const std::string& chat, const std::string& folder, const std::string& label, std::string_view kind) {
  return Json{{"chatId", chat},   {"deskChatId", chat},       {"folder", folder},           {"path", folder},
              {"name", folder_display_name(folder)}, {"windowLabel", label}, {"kind", std::string(kind)}};
}

}  // namespace

DispatchResult dispatch_workspace_brain(const app_shell::AppHandle& app, std::string_view type,
                                        std::string_view window_label, const Json& payload) {
  if (type == "workspace_brain_reset_cache") {
    auto registry = app.get<app_shell::AppRegistry>();
    if (!registry) return error(std::string(NO_OPEN_PROJECT_TEXT));
    auto windows = registry->windows.lock();
    if (!windows) return error(windows.error());
    auto& entry = (**windows)[std::string(window_label)];
    auto dir = workspace_brain::workspace_brain_cache_dir(entry.workspace_root);
    if (!dir) return error(dir.error());
    std::error_code ec;
    if (fs::exists(*dir, ec)) fs::remove_all(*dir, ec);
    if (ec) return error(os_error_text(ec));
    fs::create_directories(*dir, ec);
    if (ec) return error(os_error_text(ec));
    return done("workspace brain cache reset");
  }
  if (type == "workspace_brain_get_thread" || type == "workspace_brain_load_feed") {
    auto thread = payload_string(payload, {"threadId", "thread_id"});
    if (!thread) return error("threadId is required");
    // A turn of the chat stopped a moment ago is shown once it is stored.
    if (auto lanes = app.get<chat_lanes::ChatLaneHost>()) {
      (void)lanes->wait_for_stored_turns(*thread, platform::runtime::process_tasks().token());
    }
    auto database = brain_database(app, payload);
    if (!database) return error(database.error());
    if (type == "workspace_brain_get_thread") {
      auto loaded = workspace_brain::load_thread(*database, *thread);
      if (!loaded) return error(loaded.error());
      return done("", Json{{"thread", *loaded ? **loaded : Json()}});
    }
    auto feed = workspace_brain::load_feed(*database, *thread);
    if (!feed) return error(feed.error());
    Json extra{{"items", Json::parse(*feed)}};
    return done(platform::dump_compact(extra), extra);
  }
  if (type == "workspace_brain_load_state") {
    auto database = brain_database(app, payload);
    if (!database) return error(database.error());
    auto loaded = workspace_brain::load_state(*database);
    if (!loaded) return error(loaded.error());
    return done(platform::dump_compact(loaded->to_json()));
  }
  if (type == "workspace_brain_save_state") {
    auto database = brain_database(app, payload);
    if (!database) return error(database.error());
    if (const Json* map = platform::find_member(payload, "tabThreadMap")) {
      if (auto saved = workspace_brain::save_thread_map(*database, *map); !saved) return error(saved.error());
    }
    if (const Json* project = platform::find_member(payload, "project")) {
      if (auto saved = workspace_brain::save_workspace_meta(*database, *project); !saved) return error(saved.error());
    }
    if (const Json* threads = platform::find_member(payload, "threads"); threads != nullptr && threads->is_array()) {
      for (const Json& thread : *threads) {
        workspace_brain::UpsertThreadArgs args;
        args.thread = thread;
        if (auto saved = workspace_brain::upsert_thread(*database, args); !saved) return error(saved.error());
      }
    }
    return done("workspace brain state saved");
  }
  if (type == "workspace_brain_upsert_thread") {
    auto args = workspace_brain::UpsertThreadArgs::json_reader().read_value(payload);
    if (!args) return error("Invalid workspace_brain_upsert_thread payload: " + args.error());
    auto database = brain_database(app, payload);
    if (!database) return error(database.error());
    if (auto saved = workspace_brain::upsert_thread(*database, *args); !saved) return error(saved.error());
    return done("thread upserted");
  }
  return error(std::string(UNKNOWN_COMMAND_PREFIX) + std::string(type));
}

DispatchResult dispatch_desk_attach(const app_shell::AppHandle& app, std::string_view window_label,
                                    const Json& payload) {
  const std::string chat(platform::text::trim(payload_string(payload, {"deskChatId", "chatId", "threadId"}).value_or("")));
  const auto folder = payload_string(payload, {"folder", "path", "rootPath", "root_path"});
  auto lanes = app.get<chat_lanes::ChatLaneHost>();
  if (lanes && !chat.empty()) {
    if (auto window = lanes->window_label_for_open_chat(chat)) {
      const auto& supervisor = lanes->supervisor();
      std::string bound;
      if (auto binding = supervisor->binding(chat)) bound = std::string(platform::text::trim(binding->main.folder));
      if (bound.empty()) bound = folder.value_or("");
      const bool desk = supervisor->desk_chat_id(*window) == chat;
      return done("attached", lane_record(chat, bound, *window, desk ? "desk" : "side"));
    }
  }
  if (!folder) return error(std::string(NO_LIVE_CHAT_TEXT));
  const auto labels = app.shell().window_labels();
  if (std::find(labels.begin(), labels.end(), std::string(window_label)) == labels.end() || !lanes) {
    return error(std::string(NO_WINDOW_TEXT));
  }
  // Only a folder the desktop already has open may be put on a desk from
  // afar; anything else is for the user at the desktop to open.
  OpenWindowFolders open(app);
  auto named = workspace_files::paths::canvas_folder(std::string_view(*folder), &open);
  if (!named) return error(named.error());
  // Without a usable chat id the desk gets a fresh chat of its own.
  const std::string desk_chat = platform::ids::is_thread_id(chat) ? chat : platform::ids::new_thread_id();
  auto opened = lanes->open_desk_folder(window_label, desk_chat, named->string());
  if (!opened) return error(opened.error());
  return done("opened", lane_record(opened->desk_chat_id, opened->folder, std::string(window_label), "desk"));
}

}  // namespace gateway::commands
