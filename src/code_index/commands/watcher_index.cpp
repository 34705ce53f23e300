#include "code_index/commands/watcher_index.hpp"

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
  VV_TRY(store::index_workspace_path_inner(root, database, relative, skip_ignore));
  return {};
}

platform::Result<void> WatcherCodeIndex::remove_workspace_path(const std::filesystem::path& root,
                                                               const std::filesystem::path& database,
                                                               std::string_view relative) const {
  return store::remove_workspace_path(root, database, relative);
}

}  // namespace code_index::commands
