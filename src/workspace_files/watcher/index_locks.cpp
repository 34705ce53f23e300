/*
 * Turns a root path into a text key and finds or creates the one lock that every caller with that
 * key shares.
 */
#include "workspace_files/watcher/index_locks.hpp"

#include <map>
#include <mutex>

#include "platform/fs/fs.hpp"

namespace workspace_files::watcher {

std::string desktop_block_index_lock_key(const std::filesystem::path& root) {
  std::string key = platform::fs::path_to_text_lossy(root);
  for (char& c : key) {
    // Both "a\b" and "a/b" give "a/b".
    if (c == '\\') c = '/';
  }
  return key;
}

std::shared_ptr<DesktopBlockIndexLock> desktop_block_index_lock(const std::filesystem::path& root) {
  // Held only for the lookup, never while an index write runs.
  static std::mutex registry_mutex;
  static std::map<std::string, std::shared_ptr<DesktopBlockIndexLock>, std::less<>> registry;
  std::string key = desktop_block_index_lock_key(root);
  std::lock_guard lock(registry_mutex);
  // A new key starts as a null pointer; filling it under the same mutex keeps two first callers
  // from getting different locks.
  auto& slot = registry[key];
  if (!slot) slot = std::make_shared<DesktopBlockIndexLock>();
  return slot;
}

}  // namespace workspace_files::watcher
