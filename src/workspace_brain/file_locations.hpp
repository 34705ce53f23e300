#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace_files/paths/services.hpp"
#include "platform/result.hpp"

namespace workspace_brain {

inline constexpr std::string_view BRAIN_FOLDER_NAME = "WorkspaceBrain";
inline constexpr std::string_view UNBOUND_FOLDER_NAME = "unbound";
inline constexpr std::string_view CHAT_ID_REQUIRED_TEXT = "Chat id is required for brain I/O.";

// What the brain needs of the chat lanes: a chat's main folder, if bound.
class ChatFolderLookup {
 public:
  virtual ~ChatFolderLookup() = default;
  virtual std::optional<std::string> main_folder(std::string_view chat_id) const = 0;
};

// "<sanitised folder name>-<16 hex digits of FNV-1a 64 of the identity path>".
// In this header for its table of cases.
std::string workspace_cache_key(const std::filesystem::path& workspace);
// The same with SipHash-1-3 (zero keys, a 0xFF byte appended); older caches
// were named with it and are moved to the current name on first use.
// In this header for its table of cases.
std::string legacy_workspace_cache_key(const std::filesystem::path& workspace);

platform::Result<std::filesystem::path> workspace_block_cache_dir_for_root(const std::filesystem::path& workspace);
platform::Result<std::filesystem::path> workspace_brain_cache_dir(const std::optional<std::filesystem::path>& workspace);
platform::Result<std::filesystem::path> workspace_brain_cache_dir_without_create(
    const std::optional<std::filesystem::path>& workspace);
platform::Result<std::filesystem::path> workspace_brain_data_dir_for_root(const std::filesystem::path& workspace);

inline constexpr std::string_view WORKSPACE_PATH_NOT_ABSOLUTE_TEXT = "Workspace path must be absolute.";
// The folder workspace_brain_data_dir_for_root names, computed only: nothing
// is created, so a lookup of a folder that never kept anything leaves the
// disk as it was (the folder may not exist). A path that is not absolute (it
// would name a folder by the process's working folder) or that comes to the
// file system's root is no workspace and is refused.
platform::Result<std::filesystem::path> workspace_brain_data_dir_for_root_without_create(
    const std::filesystem::path& workspace);
// Every workspace's data folder that exists, in name order (none when the
// data root cannot be resolved).
std::vector<std::filesystem::path> existing_workspace_brain_data_dirs();
platform::Result<std::filesystem::path> workspace_brain_sqlite_path_for_root(const std::filesystem::path& workspace);
platform::Result<std::filesystem::path> workspace_brain_sqlite_path_for_unbound();
platform::Result<std::filesystem::path> workspace_brain_sqlite_path_for_thread_root(
    const std::optional<std::string>& folder);
platform::Result<std::filesystem::path> workspace_brain_path_for_chat(const ChatFolderLookup& chats,
                                                                      std::string_view chat_id);

}  // namespace workspace_brain
