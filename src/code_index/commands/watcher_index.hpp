#pragma once

// The code index as the file watcher drives it: a changed path is re-indexed
// (ignore rules applied), a removed one dropped with everything below it.

#include "workspace_files/watcher/code_index.hpp"

namespace code_index::commands {

class WatcherCodeIndex final : public workspace_files::watcher::WorkspaceCodeIndex {
 public:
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
};

}  // namespace code_index::commands
