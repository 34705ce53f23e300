/*
 * Lets the file watcher drive the index store: each call turns the watcher's types into the
 * store's, hands the work to a store function and turns the answer back. The database path is
 * worked out from the root by one method and passed in by the caller to the others, so nothing is
 * opened or remembered between calls. The only state is the threshold for a rebuild, fixed at
 * construction. An error from the store goes back to the caller as the result.
 */
#include "code_index/commands/watcher_index.hpp"

#include "code_index/store/build.hpp"
#include "code_index/store/database.hpp"
#include "code_index/store/reindex.hpp"
#include "workspace_brain/file_locations.hpp"

namespace code_index::commands {

platform::Result<std::filesystem::path> WatcherCodeIndex::database_path(const std::filesystem::path& root) const {
  auto folder = VV_TRY(workspace_brain::workspace_block_cache_dir_for_root(root));
  return folder / std::string(store::INDEX_FILE_NAME);
}

platform::Result<void> WatcherCodeIndex::index_workspace_path_inner(const std::filesystem::path& root,
                                                                    const std::filesystem::path& database,
                                                                    std::string_view relative,
                                                                    bool skip_ignore) const {
  // The store's success value is dropped here; only a failure reaches the caller.
  VV_TRY(store::index_workspace_path_inner(root, database, relative, skip_ignore));
  return {};
}

platform::Result<void> WatcherCodeIndex::remove_workspace_path(const std::filesystem::path& root,
                                                               const std::filesystem::path& database,
                                                               std::string_view relative) const {
  return store::remove_workspace_path(root, database, relative);
}

platform::Result<std::vector<workspace_files::watcher::ChangeFailure>> WatcherCodeIndex::apply_changes(
    const std::filesystem::path& root, const std::filesystem::path& database,
    std::span<const workspace_files::watcher::PathChange> changes) const {
  // A removed path is brought up to date like any other: gone, it loses
  // its rows, and put back since, it keeps them.
  std::vector<std::string> paths;
  paths.reserve(changes.size());
  // One path for each change, in the same order and with repeats kept, so that a position in
  // `paths` is the same position in `changes`.
  for (const auto& change : changes) paths.push_back(change.relative);
  // Two levels of failure: an error of the whole call returns at once, while failures of single
  // paths come back in a list beside a successful result.
  auto failures = VV_TRY(store::sync_workspace_paths(root, database, paths));
  std::vector<workspace_files::watcher::ChangeFailure> failed;
  for (auto& failure : failures) failed.push_back({failure.at, std::move(failure.error)});
  return failed;
}

platform::Result<std::optional<std::vector<workspace_files::watcher::PathChange>>>
WatcherCodeIndex::changes_since_index(const std::filesystem::path& root, const std::filesystem::path& database) const {
  using Answer = std::optional<std::vector<workspace_files::watcher::PathChange>>;
  auto differences = VV_TRY(store::index_differences_from_disk(root, database));
  // No answer is kept apart from an empty list, which says that the comparison was made and found
  // no differences.
  if (!differences) return Answer{};
  std::vector<workspace_files::watcher::PathChange> changes;
  changes.reserve(differences->size());
  for (auto& difference : *differences) changes.push_back({std::move(difference.relative), difference.gone});
  return Answer{std::move(changes)};
}

platform::Result<bool> WatcherCodeIndex::rebuild_for_changes(
    const std::filesystem::path& root, const std::filesystem::path& database,
    std::span<const workspace_files::watcher::PathChange> changes) const {
  // Small batches stop here without a call to the store: with a threshold of 3, two changes give
  // false, while three go on. Repeated paths count each time.
  if (changes.size() < rebuild_least_paths_) return false;
  std::vector<std::string> paths;
  paths.reserve(changes.size());
  for (const auto& change : changes) paths.push_back(change.relative);
  // Reaching the threshold does not settle it: the store still weighs the cost and may answer
  // false.
  return store::rebuild_if_cheaper(root, database, paths, rebuild_least_paths_);
}

}  // namespace code_index::commands
