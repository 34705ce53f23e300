/*
 * Keeps the chat bindings and live lanes in memory and carries four tables to and from the
 * bindings file. load builds the supervisor and fills it from disk; later operations change a
 * table under its lock, release the lock and then call persist_now, which copies the tables and
 * replaces the file. Desks, live lanes, current versions and terminal folders are not part of that
 * copy, so they start empty in each run. Read operations hand out copies, so callers hold no
 * reference into a locked table.
 */
#include "chat_lanes/registry/lane_supervisor.hpp"

#include <cerrno>
#include <system_error>

#include "chat_lanes/lane_texts.hpp"
#include "chat_lanes/registry/normalize.hpp"
#include "workspace_files/roots/data_roots.hpp"
#include "platform/fs/fs.hpp"

namespace chat_lanes::registry {

namespace {

// The bindings file's path: the application data root, "ChatLanes" (created
// with its parents), "bindings.json".
platform::Result<std::filesystem::path> persist_path() {
  // Runs for loading as well as saving, so the folder exists after the first load even if nothing
  // is ever saved. A failure here makes the load leave the tables empty and makes a save do
  // nothing.
  auto root = workspace_files::roots::virelo_app_data_root();
  if (!root) return platform::fail(std::move(root.error()));
  std::filesystem::path folder = *root / LANES_FOLDER_NAME;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return platform::fail(error.message());
  return folder / BINDINGS_FILE_NAME;
}

}  // namespace

LaneSupervisor::LaneSupervisor()
    : bindings_({}, std::string(texts::BINDINGS_LOCK)),
      live_({}, std::string(texts::LIVE_LOCK)),
      desks_({}, std::string(texts::DESK_LOCK)),
      seated_side_({}, std::string(texts::SEATED_SIDE_LOCK)),
      layouts_({}, std::string(texts::LAYOUT_LOCK)),
      columns_({}, std::string(texts::COLUMNS_LOCK)),
      current_versions_({}, std::string(texts::CURRENT_VERSIONS_LOCK)),
      terminal_cwds_({}, std::string(texts::TERMINAL_CWD_LOCK)) {}

// The constructor is private, which rules out std::make_shared here. Loading finishes before the
// pointer is handed out, so no other thread sees half-filled tables.
std::shared_ptr<LaneSupervisor> LaneSupervisor::load() {
  std::shared_ptr<LaneSupervisor> supervisor(new LaneSupervisor());
  supervisor->load_persisted_lane_file();
  return supervisor;
}

void LaneSupervisor::load_persisted_lane_file() {
  auto path = persist_path();
  if (!path) return;
  // Saves cut short by a kill leave their temporary files behind; even a
  // first save that never finished leaves one beside a file that is missing.
  (void)platform::fs::remove_stale_temp_files(*path);
  std::error_code error;
  if (!std::filesystem::exists(*path, error)) return;

  auto text = platform::fs::read_file(*path);
  // A read failure is folded into the same result as a parse failure, so both take the move-aside
  // path below.
  auto tables = text ? parse_persist_file(*text) : platform::Result<PersistedTables>(platform::fail(text.error()));
  if (!tables) {
    // Start empty, but keep what the user had: the next persist would
    // otherwise replace it with the empty tables.
    if (!platform::fs::move_aside(*path)) unsaved_bad_file_ = *path;
    return;
  }
  // Reached only when the whole file has parsed, so a bad file never fills some tables and leaves
  // others empty.
  if (auto guard = bindings_.lock()) **guard = std::move(tables->bindings);
  if (auto guard = seated_side_.lock()) **guard = std::move(tables->seated_side);
  if (auto guard = layouts_.lock()) **guard = std::move(tables->layouts);
  if (auto guard = columns_.lock()) **guard = std::move(tables->columns);
}

// Takes the four locks one after another, never two at once, and copies, so that the slow file
// write runs with no table locked.
PersistedTables LaneSupervisor::copy_persisted_tables() {
  PersistedTables tables;
  // A poisoned table is written as empty; its lock failure stays reported
  // by the operations that use it.
  if (auto guard = bindings_.lock()) tables.bindings = **guard;
  if (auto guard = seated_side_.lock()) tables.seated_side = **guard;
  if (auto guard = layouts_.lock()) tables.layouts = **guard;
  if (auto guard = columns_.lock()) tables.columns = **guard;
  return tables;
}

void LaneSupervisor::persist_now() {
  std::lock_guard persisting(persist_mutex_);
  auto path = persist_path();
  if (!path) return;
  // A file set aside too late is tried again at each save. If it has vanished meanwhile, the path
  // is free; if it still cannot be moved, this save is given up and the changes stay in memory for
  // the next one.
  if (unsaved_bad_file_) {
    std::error_code error;
    bool still_there = std::filesystem::exists(*unsaved_bad_file_, error);
    if (still_there && !platform::fs::move_aside(*unsaved_bad_file_)) return;
    unsaved_bad_file_.reset();
  }
  PersistedTables tables = copy_persisted_tables();
  (void)platform::fs::write_file_atomic(*path, render_persist_file(tables));
}

std::optional<workspace_files::paths::ChatBinding> LaneSupervisor::binding(std::string_view chat_id) const {
  auto chat = normalize_chat_id(chat_id);
  if (!chat) return std::nullopt;
  auto guard = bindings_.lock();
  if (!guard) return std::nullopt;
  auto found = (*guard)->find(*chat);
  if (found == (*guard)->end()) return std::nullopt;
  return found->second;
}

std::vector<workspace_files::paths::ChatBinding> LaneSupervisor::all_bindings() const {
  std::vector<workspace_files::paths::ChatBinding> out;
  auto guard = bindings_.lock();
  if (!guard) return out;
  for (const auto& [chat, binding] : **guard) out.push_back(binding);
  return out;
}

// With main folder /a and attached /b and /c, detaching /b leaves /c, and detaching /a is refused.
// Detaching /x, which is not attached, removes nothing and still succeeds with the unchanged
// binding.
platform::Result<workspace_files::paths::ChatBinding> LaneSupervisor::detach_folder(std::string_view chat_id,
                                                                     std::string_view folder) {
  auto chat = normalize_chat_id(chat_id);
  if (!chat) return platform::fail(std::move(chat.error()));
  auto wanted = normalize_folder(folder);
  if (!wanted) return platform::fail(std::move(wanted.error()));

  // Declared outside the block so the result outlives the guard. The block has to end before
  // persist_now, which locks the same table again.
  workspace_files::paths::ChatBinding updated;
  {
    auto guard = bindings_.lock();
    if (!guard) return platform::fail(std::move(guard.error()));
    auto found = (*guard)->find(*chat);
    if (found == (*guard)->end()) return platform::fail(texts::no_main_bind(*chat));
    workspace_files::paths::ChatBinding& binding = found->second;
    if (binding.main.folder == *wanted) return platform::fail(texts::main_folder_immutable(*chat));
    std::erase_if(binding.attached,
                  [&](const workspace_files::paths::BoundFolder& entry) { return entry.folder == *wanted; });
    updated = binding;
  }
  persist_now();
  return updated;
}

std::vector<identity::LaneId> LaneSupervisor::generating_lane_ids() const { return generating_lanes().lanes; }

GeneratingLanes LaneSupervisor::generating_lanes() const {
  GeneratingLanes out;
  auto live = live_.lock();
  // The list goes back with seq 0, so a reader that keeps the higher number does not let it
  // replace a numbered list.
  if (!live) return out;
  // Taken, in this order, only so that a poisoned binding table silences the
  // list as the other readers are silenced.
  auto bindings = bindings_.lock();
  if (!bindings) return out;
  out.seq = live_changes_;
  for (const auto& [key, lane] : **live) {
    // A key that does not parse back into a lane id is left out instead of failing the whole list.
    if (auto id = identity::lane_from_key(key)) out.lanes.push_back(std::move(*id));
  }
  return out;
}

}  // namespace chat_lanes::registry
