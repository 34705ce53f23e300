#pragma once

// What the folder-chat and side-chat commands share: a new thread in a
// brain, its announcement, and the window registry seen as window roots.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "workspace_files/paths/services.hpp"
#include "app_shell/window_registry.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace workspace_windows::folder_chats {

struct MintedChat {
  std::string chat_id;
  platform::Json thread;  // the record as the brain stored it
};

// A new thread titled `title` for `folder` in the brain at `brain`. A record
// that comes back without an id fails with `no_id_text`; the thread stays.
platform::Result<MintedChat> mint_chat(const std::filesystem::path& brain, std::string_view folder,
                                       std::string_view title, std::string_view no_id_text);

// "workspace-history.sqlite" in the folder's brain cache directory.
platform::Result<std::filesystem::path> folder_brain_path(std::string_view folder);

// "virelo://desktop-brain-notify" {"action": "thread_created", "thread", "folder"}.
void announce_thread_created(const app_shell::AppHandle& app, const platform::Json& thread, std::string_view folder);

// A window's workspace root, read under the registry lock without adding an
// entry for a label the registry does not know.
class RegistryWindowRoots final : public workspace_files::paths::WindowRootLookup {
 public:
  explicit RegistryWindowRoots(app_shell::AppRegistry* registry) : registry_(registry) {}
  std::optional<std::filesystem::path> workspace_root(std::string_view window_label) const override;

 private:
  app_shell::AppRegistry* registry_;
};

}  // namespace workspace_windows::folder_chats
