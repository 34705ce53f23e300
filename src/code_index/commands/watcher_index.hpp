#pragma once

// The code index as the file watcher drives it: a changed path is re-indexed
// (ignore rules applied), a removed one dropped with everything below it.

#include <cstddef>

#include "code_index/store/reindex.hpp"
#include "workspace_files/watcher/code_index.hpp"

namespace code_index::commands {

class WatcherCodeIndex final : public workspace_files::watcher::WorkspaceCodeIndex {
 public:
  // `rebuild_least_paths`: the fewest changes a batch built again holds
  // (tests make it small).
  explicit WatcherCodeIndex(std::size_t rebuild_least_paths = store::REBUILD_LEAST_PATHS)
      : rebuild_least_paths_(rebuild_least_paths) {}
  platform::Result<std::filesystem::path> database_path(const std::filesystem::path& root) const override;
  platform::Result<void> index_workspace_path_inner(const std::filesystem::path& root,
                                                    const std::filesystem::path& database,
                                                    std::string_view relative, bool skip_ignore) const override;
  platform::Result<void> remove_workspace_path(const std::filesystem::path& root,
                                               const std::filesystem::path& database,
                                               std::string_view relative) const override;
  // One transaction and one ignore filter for the whole batch.
  platform::Result<std::vector<workspace_files::watcher::ChangeFailure>> apply_changes(
      const std::filesystem::path& root, const std::filesystem::path& database,
      std::span<const workspace_files::watcher::PathChange> changes) const override;
  // From a walk of the folder that stats and reads nothing else
  // (store::index_differences_from_disk).
  platform::Result<std::optional<std::vector<workspace_files::watcher::PathChange>>> changes_since_index(
      const std::filesystem::path& root, const std::filesystem::path& database) const override;
  // A checkout's or a branch switch's thousands of files: the build into
  // emptied tables when it costs less (store::rebuild_if_cheaper).
  platform::Result<bool> rebuild_for_changes(const std::filesystem::path& root, const std::filesystem::path& database,
                                             std::span<const workspace_files::watcher::PathChange> changes) const override;

 private:
  std::size_t rebuild_least_paths_;
};

}  // namespace code_index::commands
