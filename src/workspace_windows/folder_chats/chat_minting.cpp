/*
 * Stores a new thread in a given brain and tells the application about it, leaving binding and
 * seating to the callers; it also looks up a window's root in the registry.
 */
#include "workspace_windows/folder_chats/chat_minting.hpp"

#include <utility>

#include "workspace_files/paths/chat_lookups.hpp"
#include "workspace_windows/desk/desk_folder.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/thread_create.hpp"

namespace workspace_windows::folder_chats {

platform::Result<MintedChat> mint_chat(const std::filesystem::path& brain, std::string_view folder,
                                       std::string_view title, std::string_view no_id_text) {
  workspace_brain::CreateThreadArgs args;
  args.folder = std::string(folder);
  args.title = std::string(title);
  auto created = workspace_brain::create_thread(brain, args, std::nullopt);
  if (!created) return platform::fail(std::move(created.error()));
  // The id is taken from the stored record, its only source here; nothing makes one up when it is
  // missing.
  auto id = workspace_files::paths::thread_id_from_value(*created);
  if (!id) return platform::fail(std::string(no_id_text));
  return MintedChat{std::move(*id), std::move(*created)};
}

platform::Result<std::filesystem::path> folder_brain_path(std::string_view folder) {
  return workspace_brain::workspace_brain_sqlite_path_for_root(std::filesystem::path(std::string(folder)));
}

void announce_thread_created(const app_shell::AppHandle& app, const platform::Json& thread, std::string_view folder) {
  (void)app.emit(desk::BRAIN_NOTIFY_EVENT,
                 platform::Json{{"action", "thread_created"}, {"thread", thread}, {"folder", folder}});
}

// A null registry, a failed lock and an unknown label give the same nullopt, so a caller cannot
// tell them apart.
std::optional<std::filesystem::path> RegistryWindowRoots::workspace_root(std::string_view window_label) const {
  if (registry_ == nullptr) return std::nullopt;
  auto windows = registry_->windows.lock();
  if (!windows) return std::nullopt;
  auto found = (**windows).find(std::string(window_label));
  if (found == (**windows).end()) return std::nullopt;
  // The root is copied while the lock is still held, since windows is destroyed only after the
  // result is built.
  return found->second.workspace_root;
}

}  // namespace workspace_windows::folder_chats
