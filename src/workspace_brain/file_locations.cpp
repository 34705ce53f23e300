/*
 * Works out which folder and history file belong to a workspace, and makes the folder where the
 * caller is about to use it. A workspace path becomes a key made of a readable name and a hash,
 * and that key names one folder under the cache root and another under the data root. A chat's
 * history path comes from its main folder, or from one shared unbound folder when it has none.
 * Folders made in this run are remembered in one set shared by the whole process and guarded by a
 * mutex, so a repeated query costs a single stat.
 */
#include "workspace_brain/file_locations.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_set>

#include "workspace_files/paths/canonical.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/paths/workspace_name.hpp"
#include "platform/fs/fs.hpp"
#include "platform/hashes/hashes.hpp"
#include "platform/text/text.hpp"
#include "workspace_brain/schema.hpp"

namespace workspace_brain {
namespace {

namespace fs = std::filesystem;

// Both the current and the legacy hash are taken over this text, so a change in how it is formed
// would give workspaces new keys and leave their folders behind under the old ones.
std::string workspace_identity_text(const fs::path& workspace) {
  return platform::fs::path_to_text_lossy(workspace_files::paths::workspace_identity_path(workspace));
}

// The readable half of a key; the hash after it tells apart folders that share a name. A trailing
// slash leaves filename() empty, so /work/app/ takes "app" from its parent path. The root, ".."
// and a name the sanitiser rejects all give "workspace".
std::string key_name(const fs::path& workspace) {
  fs::path last = workspace.filename();
  if (last.empty() && workspace.has_relative_path()) last = workspace.parent_path().filename();
  if (last.empty() || last == "..") return "workspace";
  auto name = workspace_files::paths::sanitize_workspace_name(platform::text::decode_utf8_lossy(last.string()));
  return name ? *name : "workspace";
}

platform::Result<void> create_all(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return platform::fail(error.message());
  return {};
}

// How many folders a run remembers making before it forgets them all (a
// forgotten folder is only looked at the long way again).
constexpr std::size_t MADE_FOLDERS_MAX = 1024;

// The folders this run made or found in place. Every query asks for its
// workspace's folders; one made already is taken on a single look that it is
// still a folder. One removed since, or never a folder, goes the whole way
// again: it is made again, and a cache folder with none at its current name
// still takes over the legacy one.
class MadeFolders {
 public:
  bool still_there(const fs::path& folder) {
    {
      std::lock_guard lock(mutex_);
      if (!made_.contains(folder.native())) return false;
    }
    // The look at the disk is made outside the lock, so a slow disk does not hold up callers
    // asking about other folders.
    struct stat status {};
    return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
  }

  void add(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    if (made_.size() >= MADE_FOLDERS_MAX) made_.clear();
    made_.insert(folder.native());
  }

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> made_;
};

MadeFolders& made_folders() {
  static MadeFolders made;
  return made;
}

platform::Result<fs::path> cache_dir_with_legacy_move(const fs::path& workspace) {
  auto root = platform::fs::cache_root();
  if (!root) return platform::fail(root.error());
  const fs::path brain = *root / "VudovoVeviz" / BRAIN_FOLDER_NAME;
  const fs::path current = brain / workspace_cache_key(workspace);
  if (made_folders().still_there(current)) return current;
  const fs::path legacy = brain / legacy_workspace_cache_key(workspace);
  std::error_code error;
  const bool current_missing = !fs::exists(fs::status(current, error));
  std::error_code legacy_error;
  const bool legacy_present = fs::exists(fs::status(legacy, legacy_error));
  // When both names exist the legacy folder stays where it is: the current one is already in use
  // and is not overwritten.
  if (current_missing && legacy_present) {
    VV_TRY(create_all(brain));
    fs::rename(legacy, current, error);
    // Another caller may have moved it first; its folder is as good as ours.
    if (error && !fs::exists(fs::status(current, legacy_error))) return platform::fail(error.message());
  }
  // After a move this finds the folder in place and does nothing; otherwise it makes an empty one.
  // The folder is remembered only once this has succeeded, so a failed creation is tried in full
  // on the next call.
  VV_TRY(create_all(current));
  made_folders().add(current);
  return current;
}

}  // namespace

std::string workspace_cache_key(const fs::path& workspace) {
  return key_name(workspace) + "-" + platform::hashes::hex16(platform::hashes::fnv1a_64(workspace_identity_text(workspace)));
}

std::string legacy_workspace_cache_key(const fs::path& workspace) {
  // The bytes hashed here must not change: the key has to match folder names already on disk, or
  // an old cache would be passed over and an empty one made in its place.
  std::string bytes = workspace_identity_text(workspace);
  bytes += '\xFF';
  return key_name(workspace) + "-" + platform::hashes::hex16(platform::hashes::siphash13(0, 0, bytes));
}

platform::Result<fs::path> workspace_block_cache_dir_for_root(const fs::path& workspace) {
  return cache_dir_with_legacy_move(workspace);
}

platform::Result<fs::path> workspace_brain_cache_dir(const std::optional<fs::path>& workspace) {
  if (!workspace) return platform::fail(std::string(workspace_files::paths::OPEN_WORKSPACE_FIRST_TEXT));
  return cache_dir_with_legacy_move(*workspace);
}

// Neither creates nor moves anything, so the path may not exist, even for a workspace whose cache
// still sits under its legacy name.
platform::Result<fs::path> workspace_brain_cache_dir_without_create(const std::optional<fs::path>& workspace) {
  if (!workspace) return platform::fail(std::string(workspace_files::paths::OPEN_WORKSPACE_FIRST_TEXT));
  auto root = platform::fs::cache_root();
  if (!root) return platform::fail(root.error());
  return *root / "VudovoVeviz" / BRAIN_FOLDER_NAME / workspace_cache_key(*workspace);
}

// Data folders have only the current name; no legacy one is looked for here.
platform::Result<fs::path> workspace_brain_data_dir_for_root(const fs::path& workspace) {
  auto root = platform::fs::data_root();
  if (!root) return platform::fail(root.error());
  const fs::path folder = *root / "VudovoVeviz" / BRAIN_FOLDER_NAME / workspace_cache_key(workspace);
  if (made_folders().still_there(folder)) return folder;
  VV_TRY(create_all(folder));
  made_folders().add(folder);
  return folder;
}

platform::Result<fs::path> workspace_brain_data_dir_for_root_without_create(const fs::path& workspace) {
  if (!workspace.is_absolute()) return platform::fail(std::string(WORKSPACE_PATH_NOT_ABSOLUTE_TEXT));
  if (workspace_files::paths::is_filesystem_volume_root(workspace_files::paths::workspace_identity_path(workspace))) {
    return platform::fail(std::string(workspace_files::paths::WORKSPACE_IS_VOLUME_ROOT_TEXT));
  }
  auto root = platform::fs::data_root();
  if (!root) return platform::fail(root.error());
  return *root / "VudovoVeviz" / BRAIN_FOLDER_NAME / workspace_cache_key(workspace);
}

std::vector<fs::path> existing_workspace_brain_data_dirs() {
  std::vector<fs::path> out;
  auto root = platform::fs::data_root();
  if (!root) return out;
  std::error_code error;
  // A missing folder or a listing that breaks off ends the loop without an error, and the folders
  // read so far are returned.
  for (fs::directory_iterator it(*root / "VudovoVeviz" / BRAIN_FOLDER_NAME, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code kind;
    if (it->is_directory(kind)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The history file lives in the cache folder, not the data folder. Its folder exists on return,
// but the file itself is left to whoever opens it.
platform::Result<fs::path> workspace_brain_sqlite_path_for_root(const fs::path& workspace) {
  auto folder = workspace_block_cache_dir_for_root(workspace);
  if (!folder) return folder;
  return *folder / HISTORY_FILE_NAME;
}

platform::Result<fs::path> workspace_brain_sqlite_path_for_unbound() {
  auto root = platform::fs::cache_root();
  if (!root) return platform::fail(root.error());
  const fs::path folder = *root / "VudovoVeviz" / BRAIN_FOLDER_NAME / UNBOUND_FOLDER_NAME;
  VV_TRY(create_all(folder));
  return folder / HISTORY_FILE_NAME;
}

// A folder that is blank after trimming counts as unbound, the same as none at all; "  /work/app "
// is used as /work/app.
platform::Result<fs::path> workspace_brain_sqlite_path_for_thread_root(const std::optional<std::string>& folder) {
  if (folder) {
    const std::string_view trimmed = platform::text::trim(*folder);
    if (!trimmed.empty()) return workspace_brain_sqlite_path_for_root(fs::path(std::string(trimmed)));
  }
  return workspace_brain_sqlite_path_for_unbound();
}

platform::Result<fs::path> workspace_brain_path_for_chat(const ChatFolderLookup& chats, std::string_view chat_id) {
  const std::string_view trimmed = platform::text::trim(chat_id);
  if (trimmed.empty()) return platform::fail(std::string(CHAT_ID_REQUIRED_TEXT));
  return workspace_brain_sqlite_path_for_thread_root(chats.main_folder(trimmed));
}

}  // namespace workspace_brain
