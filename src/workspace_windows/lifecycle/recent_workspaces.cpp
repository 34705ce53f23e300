/*
 * Keeps a JSON list of recently opened folders and serves it through two commands, one that lists
 * and one that adds. Both take the file mutex and go through read_locked, which loads the file,
 * drops entries that are no longer usable folders and writes the shorter list back.
 * remember_workspace then puts its path at the front, cuts the list to the limit and saves it
 * under the same lock. The mutex is not recursive, so read_locked and write_recent_workspaces do
 * not take it themselves.
 */
#include "workspace_windows/lifecycle/recent_workspaces.hpp"

#include <cstdio>
#include <mutex>
#include <system_error>

#include "workspace_files/paths/canonical.hpp"
#include "app_shell/command_params.hpp"
#include "workspace_files/roots/data_roots.hpp"
#include "app_shell/window_registry.hpp"
#include "platform/fs/fs.hpp"
#include "platform/time/time.hpp"

namespace workspace_windows::lifecycle {

namespace {

// One lock for every read-modify-write of the file in this process.
std::mutex& recent_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The error_code overload turns a failed query into false, so a path that cannot be examined is
// dropped like a deleted one. A volume root is dropped too, even though it is a directory.
bool still_a_workspace(const RecentWorkspace& entry) {
  std::error_code error;
  const std::filesystem::path path(entry.path);
  return std::filesystem::is_directory(path, error) && !workspace_files::paths::is_filesystem_volume_root(path);
}

// The caller must hold recent_file_mutex(), because this can move or rewrite the file as well as
// read it.
platform::Result<std::vector<RecentWorkspace>> read_locked() {
  auto file = recent_workspaces_path();
  if (!file) return platform::fail(file.error());
  // A save killed part-way leaves its temporary file behind; loading is when
  // nobody in this process is saving, so sweep them here. Best effort: a file
  // that cannot be removed does not stop the list from loading.
  (void)platform::fs::remove_stale_temp_files(*file);
  std::error_code missing;
  // symlink_status does not follow links: a dangling link counts as present and goes on to the
  // read, instead of passing for a first run with no list.
  if (!std::filesystem::exists(std::filesystem::symlink_status(*file, missing))) {
    return std::vector<RecentWorkspace>{};
  }
  auto text = platform::fs::read_file(*file);
  if (!text) return platform::fail(text.error());
  auto parsed = platform::json_record::read_text_as<std::vector<RecentWorkspace>>(*text);
  if (!parsed) {
    auto aside = platform::fs::move_aside(*file);
    // Starting empty here would let the next save overwrite the unparsed file, so the parse error
    // is returned instead.
    if (!aside) return platform::fail(parsed.error());
    std::fprintf(stderr, "[desktop] recent workspaces: %s; moved to %s\n", parsed.error().c_str(),
                 aside->string().c_str());
    return std::vector<RecentWorkspace>{};
  }
  std::vector<RecentWorkspace> kept;
  for (auto& entry : *parsed) {
    if (still_a_workspace(entry)) kept.push_back(std::move(entry));
  }
  // Moving entries out leaves the size of the parsed list as it was, so the sizes differ only when
  // something was pruned. Otherwise a listing saves nothing.
  if (kept.size() != parsed->size()) {
    VV_TRY(write_recent_workspaces(kept));
  }
  return kept;
}

}  // namespace

const platform::json_record::RecordReader<RecentWorkspace>& RecentWorkspace::json_reader() {
  // These keys must match the ones to_json writes. All three are required, so a renamed key on one
  // side would make a saved list fail to parse and be moved aside.
  static const auto reader = platform::json_record::RecordReader<RecentWorkspace>("RecentWorkspace")
                                 .required("name", &RecentWorkspace::name)
                                 .required("path", &RecentWorkspace::path)
                                 .required("openedAt", &RecentWorkspace::opened_at);
  return reader;
}

platform::OrderedJson to_json(const RecentWorkspace& entry) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["name"] = entry.name;
  out["path"] = entry.path;
  out["openedAt"] = entry.opened_at;
  return out;
}

platform::OrderedJson to_json(const std::vector<RecentWorkspace>& list) {
  platform::OrderedJson out = platform::OrderedJson::array();
  for (const auto& entry : list) out.push_back(to_json(entry));
  return out;
}

platform::Result<std::filesystem::path> recent_workspaces_path() {
  auto root = workspace_files::roots::virelo_app_data_root();
  if (!root) return platform::fail(root.error());
  std::error_code error;
  std::filesystem::create_directories(*root, error);
  if (error) return platform::fail(platform::error_string(error));
  return *root / RECENT_WORKSPACES_FILE;
}

platform::Result<std::vector<RecentWorkspace>> read_existing_recent_workspaces() {
  std::lock_guard lock(recent_file_mutex());
  return read_locked();
}

platform::Result<void> write_recent_workspaces(const std::vector<RecentWorkspace>& list) {
  auto file = recent_workspaces_path();
  if (!file) return platform::fail(file.error());
  return platform::fs::write_file_atomic(*file, platform::dump_pretty(to_json(list)));
}

platform::Result<std::vector<RecentWorkspace>> remember_workspace(std::string_view path) {
  auto canonical = workspace_files::paths::canonical_workspace_path(std::filesystem::path(path));
  if (!canonical) return platform::fail(canonical.error());
  const std::string text = platform::fs::path_to_text_lossy(*canonical);
  // A path without a last component, such as "/", would give an empty name, so the whole path
  // stands in.
  std::string name = canonical->has_filename() ? platform::fs::path_to_text_lossy(canonical->filename()) : text;

  std::lock_guard lock(recent_file_mutex());
  auto list = read_locked();
  if (!list) return platform::fail(list.error());
  // Removing the old entry first keeps each path unique. With 8 entries, reopening a listed folder
  // goes 8, 7, 8 and loses none, while a new folder goes 8, 9, 8 and drops the last.
  std::erase_if(*list, [&](const RecentWorkspace& entry) { return entry.path == text; });
  const std::int64_t now = platform::time::now_ms();
  // A negative clock value would wrap to a huge unsigned number, so it is stored as 0.
  list->insert(list->begin(), RecentWorkspace{std::move(name), text, now > 0 ? std::uint64_t(now) : 0});
  if (list->size() > RECENT_WORKSPACES_LIMIT) list->resize(RECENT_WORKSPACES_LIMIT);
  VV_TRY(write_recent_workspaces(*list));
  return list;
}

platform::Result<void> register_recent_workspace_commands(app_shell::CommandTable& table) {
  auto listed = table.add(app_shell::make_command(
      "virelo_list_recent_workspaces", app_shell::CommandMode::TaskPool,
      [](const app_shell::CommandContext&) -> platform::Result<platform::OrderedJson> {
        auto list = read_existing_recent_workspaces();
        if (!list) return platform::fail(list.error());
        return to_json(*list);
      }));
  if (!listed) return listed;
  return table.add(app_shell::make_command(
      "virelo_remember_workspace", app_shell::CommandMode::TaskPool,
      [](const app_shell::CommandContext&, std::string path) -> platform::Result<platform::OrderedJson> {
        auto list = remember_workspace(path);
        if (!list) return platform::fail(list.error());
        return to_json(*list);
      },
      app_shell::required<std::string>("path")));
}

}  // namespace workspace_windows::lifecycle
