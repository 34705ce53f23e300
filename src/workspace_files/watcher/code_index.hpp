#pragma once

// What the watcher needs of the code index: where a root's index lives, and
// re-indexing or removing one path of it. The code index implements this.

#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace workspace_files::watcher {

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
};

}  // namespace workspace_files::watcher
