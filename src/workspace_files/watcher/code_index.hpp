#pragma once

// What the watcher needs of the code index: where a root's index lives, and
// re-indexing or removing one path of it, or a batch of them. The code index
// implements this.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace workspace_files::watcher {

// One changed path of a batch; `removed` when the change took it away.
struct PathChange {
  std::string relative;
  bool removed = false;
};

// A change of a batch whose file could not be read, by its place.
struct ChangeFailure {
  std::size_t at = 0;
  std::string error;
};

class WorkspaceCodeIndex {
 public:
  virtual ~WorkspaceCodeIndex() = default;
  // "workspace-blocks.sqlite" in the root's cache folder (created when
  // missing), or the error text.
  virtual platform::Result<std::filesystem::path> database_path(const std::filesystem::path& root) const = 0;
  // Re-indexes a file, every indexable file under a folder, or drops the rows
  // of a path that no longer exists; all or nothing.
  virtual platform::Result<void> index_workspace_path_inner(const std::filesystem::path& root,
                                                            const std::filesystem::path& database,
                                                            std::string_view relative, bool skip_ignore) const = 0;
  // Drops the rows of the path and of everything below it.
  virtual platform::Result<void> remove_workspace_path(const std::filesystem::path& root,
                                                       const std::filesystem::path& database,
                                                       std::string_view relative) const = 0;
  // A batch of changes brought up to date at once: each path as the calls
  // above would (a removed path's rows dropped, ignored or not). The answer
  // is the places of the changes whose file could not be read, left as they
  // were; an error when nothing was written. Here one call per change.
  virtual platform::Result<std::vector<ChangeFailure>> apply_changes(const std::filesystem::path& root,
                                                                   const std::filesystem::path& database,
                                                                   std::span<const PathChange> changes) const {
    std::vector<ChangeFailure> failed;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const auto& change = changes[i];
      auto done = change.removed ? remove_workspace_path(root, database, change.relative)
                                 : index_workspace_path_inner(root, database, change.relative, false);
      if (!done) failed.push_back(ChangeFailure{i, std::move(done.error())});
    }
    return failed;
  }
  // What of the folder its index no longer matches on disk, as changes to
  // bring up to date (a file changed or new since its row; `removed`, a
  // row whose file a build would not take now); none when there is no
  // index to catch up. For a watch that starts, or that lost changes. The
  // caller holds the root's index lock. Here never.
  virtual platform::Result<std::optional<std::vector<PathChange>>> changes_since_index(
      const std::filesystem::path& root, const std::filesystem::path& database) const {
    (void)root;
    (void)database;
    return std::optional<std::vector<PathChange>>{};
  }
  // A batch whose changes would take longer brought up to date one by one
  // than the index built again: the index built again from the folder,
  // which gives the rows the changes one by one would, and true; false,
  // with nothing done, for a batch better brought up to date path by path.
  // Here never.
  virtual platform::Result<bool> rebuild_for_changes(const std::filesystem::path& root,
                                                     const std::filesystem::path& database,
                                                     std::span<const PathChange> changes) const {
    (void)root;
    (void)database;
    (void)changes;
    return false;
  }
};

}  // namespace workspace_files::watcher
