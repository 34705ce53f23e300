#include "workspace_windows/in_flight/in_flight_menu.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <set>
#include <utility>

#include "chat_lanes/identity/lane_id.hpp"
#include "workspace_windows/lifecycle/open_windows.hpp"
#include "platform/text/text.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_reader.hpp"

namespace workspace_windows::in_flight {

namespace {

namespace fs = std::filesystem;
using chat_lanes::identity::LaneId;

std::string trimmed(std::string_view text) { return std::string(platform::text::trim(text)); }

bool generating(const chat_lanes::ChatLaneHost& host, std::string_view chat_id) {
  return host.is_generating(LaneId::chat(chat_id));
}

std::string main_folder(const chat_lanes::ChatLaneHost& host, std::string_view chat_id) {
  auto binding = host.supervisor()->binding(chat_id);
  return binding ? binding->main.folder : std::string();
}

std::string title_for(std::string_view folder, std::string_view chat_id, TitleCache& titles) {
  return folder.empty() ? std::string(UNTITLED_CHAT) : thread_title_in_folder(folder, chat_id, titles);
}

std::map<std::string, std::string> read_titles(std::string_view folder) {
  std::map<std::string, std::string> titles;
  auto database_path = workspace_brain::workspace_brain_sqlite_path_for_root(fs::path(std::string(folder)));
  if (!database_path) return titles;
  const fs::path& database = *database_path;
  // A folder without a history has no titles; opening it here would leave an
  // empty database behind just for looking.
  std::error_code missing;
  if (!fs::exists(database, missing)) return titles;
  auto index = workspace_brain::load_index(database);
  if (!index || !index->threads.is_array()) return titles;
  for (const auto& entry : index->threads) {
    if (!entry.is_object()) continue;
    auto id = entry.find("id");
    if (id == entry.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
    auto title = entry.find("title");
    std::string text = title != entry.end() && title->is_string() ? trimmed(title->get_ref<const std::string&>())
                                                                   : std::string();
    if (!text.empty()) titles[id->get<std::string>()] = std::move(text);
  }
  return titles;
}

int status_rank(std::string_view status) {
  if (status == "running") return 0;
  if (status == "generating") return 1;
  return 2;
}

void sort_rows(std::vector<InFlightRow>& rows) {
  std::vector<std::pair<std::string, InFlightRow>> keyed;
  keyed.reserve(rows.size());
  for (auto& row : rows) keyed.emplace_back(platform::text::unicode_lower(row.title), std::move(row));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const int rank_a = status_rank(a.second.status);
    const int rank_b = status_rank(b.second.status);
    if (rank_a != rank_b) return rank_a < rank_b;
    return a.first < b.first;  // std::string compares bytes as unsigned char
  });
  rows.clear();
  for (auto& [key, row] : keyed) rows.push_back(std::move(row));
}

void emit_first_match(const app_shell::AppHandle& app, const std::vector<InFlightRow>& rows, auto&& matches) {
  auto found = std::find_if(rows.begin(), rows.end(), matches);
  if (found != rows.end()) emit_retrieve(app, *found);
}

bool handle(const app_shell::AppHandle& app, std::string_view menu_id) {
  // "in_flight:empty" is also caught by the prefix below, where it matches no
  // row; naming it here keeps the placeholders from building any rows.
  if (menu_id == CHATS_EMPTY_ID || menu_id == CHATS_HEADING_ID || menu_id == IN_FLIGHT_EMPTY_ID) return true;
  if (menu_id.starts_with(OPEN_CHAT_PREFIX)) {
    const std::string_view chat_id = menu_id.substr(OPEN_CHAT_PREFIX.size());
    TitleCache titles;
    emit_first_match(app, open_chat_rows(app, titles), [&](const InFlightRow& row) { return row.id == chat_id; });
    return true;
  }
  if (menu_id.starts_with(IN_FLIGHT_PREFIX)) {
    auto host = app.get<chat_lanes::ChatLaneHost>();
    auto jobs = app.get<workspace_brain::TavrinJobRegistry>();
    TitleCache titles;
    emit_first_match(app, in_flight_snapshot(host.get(), jobs.get(), titles), [&](const InFlightRow& row) {
      return std::string(IN_FLIGHT_PREFIX) + row.kind + ":" + row.id == menu_id;
    });
    return true;
  }
  return false;
}

}  // namespace

platform::Json InFlightRow::to_json() const {
  platform::Json out = {{"kind", kind},
                        {"id", id},
                        {"title", title},
                        {"folder", folder},
                        {"folderLabel", folder_label},
                        {"status", status},
                        {"threadId", thread_id},
                        {"generating", generating}};
  if (thread_id_b) out["threadIdB"] = *thread_id_b;
  return out;
}

bool handle_menu_event(const app_shell::AppHandle& app, std::string_view menu_id) {
  try {
    return handle(app, menu_id);
  } catch (const std::exception& error) {
    std::cerr << "[desktop] in-flight menu failed: " << error.what() << '\n';
  } catch (...) {
    std::cerr << "[desktop] in-flight menu failed\n";
  }
  // An id of the families stays claimed even when building its rows failed,
  // so the shell never runs some other action for it.
  return menu_id == CHATS_EMPTY_ID || menu_id == CHATS_HEADING_ID || menu_id.starts_with(OPEN_CHAT_PREFIX) ||
         menu_id.starts_with(IN_FLIGHT_PREFIX);
}

std::vector<InFlightRow> open_chat_rows(const app_shell::AppHandle& app, TitleCache& titles) {
  auto window = lifecycle::focused_workspace_window(app);
  auto host = app.get<chat_lanes::ChatLaneHost>();
  if (!window || !host) return {};
  std::vector<std::string> chats;
  if (auto desk = host->supervisor()->desk_chat_id(*window)) {
    auto id = trimmed(*desk);
    if (!id.empty()) chats.push_back(std::move(id));
  }
  for (const auto& side : host->supervisor()->seated_side_chats(*window)) {
    auto id = trimmed(side);
    if (!id.empty() && std::find(chats.begin(), chats.end(), id) == chats.end()) chats.push_back(std::move(id));
  }
  std::vector<InFlightRow> rows;
  rows.reserve(chats.size());
  for (const auto& chat : chats) rows.push_back(chat_row(*host, chat, OPEN_KIND, titles));
  return rows;
}

std::vector<InFlightRow> in_flight_snapshot(const chat_lanes::ChatLaneHost* host,
                                            const workspace_brain::TavrinJobRegistry* jobs, TitleCache& titles) {
  std::vector<InFlightRow> rows;
  std::set<std::string, std::less<>> covered;
  if (jobs) {
    for (const auto& job : jobs->snapshot()) {
      const std::string status = trimmed(job.status);
      if (status != "running" && status != "paused" && status != "cancelling") continue;
      if (trimmed(job.kind) == "lite") continue;
      std::string chat_a = jobs->coding_thread_for(job.id).value_or("");
      std::optional<std::string> chat_b = jobs->coding_thread_b_for(job.id);
      if (!chat_a.empty()) covered.insert(chat_a);
      if (chat_b) covered.insert(*chat_b);
      bool busy = false;
      if (host && !chat_a.empty() && generating(*host, chat_a)) {
        busy = true;
      } else if (host && chat_b) {
        busy = generating(*host, *chat_b);
      }
      std::string title = trimmed(job.outcome_intent);
      if (title.empty()) title = UNTITLED_JOB;
      rows.push_back({.kind = std::string(TAVRIN_KIND),
                      .id = job.id,
                      .title = std::move(title),
                      .folder = job.project_folder,
                      .folder_label = folder_label(job.project_folder),
                      .status = status == "paused" ? "paused" : "running",
                      .thread_id = std::move(chat_a),
                      .thread_id_b = std::move(chat_b),
                      .generating = busy});
    }
  }
  if (host) {
    for (const auto& lane : host->supervisor()->generating_lane_ids()) {
      std::string chat = trimmed(lane.chat_id);
      if (chat.empty() || covered.contains(chat)) continue;
      std::string folder = main_folder(*host, chat);
      std::string title = title_for(folder, chat, titles);
      std::string label = folder_label(folder);
      rows.push_back({.kind = std::string(CHAT_KIND),
                      .id = chat,
                      .title = std::move(title),
                      .folder = std::move(folder),
                      .folder_label = std::move(label),
                      .status = "generating",
                      .thread_id = chat,
                      .thread_id_b = std::nullopt,
                      .generating = true});
    }
  }
  sort_rows(rows);
  return rows;
}

void emit_retrieve(const app_shell::AppHandle& app, const InFlightRow& row) {
  if (!lifecycle::focused_workspace_window(app)) return;
  (void)app.emit(IN_FLIGHT_RETRIEVE_EVENT, row.to_json());
}

InFlightRow chat_row(const chat_lanes::ChatLaneHost& host, std::string_view chat_id, std::string_view kind,
                     TitleCache& titles) {
  std::string folder = main_folder(host, chat_id);
  const bool busy = generating(host, chat_id);
  std::string title = title_for(folder, chat_id, titles);
  std::string status = kind == OPEN_KIND ? (busy ? "generating" : "") : "generating";
  std::string label = folder_label(folder);
  return {.kind = std::string(kind),
          .id = std::string(chat_id),
          .title = std::move(title),
          .folder = std::move(folder),
          .folder_label = std::move(label),
          .status = std::move(status),
          .thread_id = std::string(chat_id),
          .thread_id_b = std::nullopt,
          .generating = busy};
}

std::string thread_title_in_folder(std::string_view folder, std::string_view thread_id, TitleCache& titles) {
  auto cached = titles.find(folder);
  if (cached == titles.end()) cached = titles.emplace(std::string(folder), read_titles(folder)).first;
  auto title = cached->second.find(std::string(thread_id));
  if (title == cached->second.end() || title->second.empty()) return std::string(UNTITLED_CHAT);
  return title->second;
}

std::string folder_label(std::string_view folder) {
  // The last component, as a path walk sees it: empty and "." segments do not
  // count, and ".." names no folder of its own.
  std::string_view last;
  std::size_t pos = 0;
  while (pos <= folder.size()) {
    std::size_t slash = folder.find('/', pos);
    if (slash == std::string_view::npos) slash = folder.size();
    std::string_view segment = folder.substr(pos, slash - pos);
    if (!segment.empty() && segment != ".") last = segment;
    pos = slash + 1;
  }
  if (last.empty() || last == "..") return trimmed(folder);
  return platform::text::decode_utf8_lossy(last);
}

}  // namespace workspace_windows::in_flight
