#include "workspace_files/watcher/followed_folders.hpp"

#include <map>
#include <string>

#include "platform/runtime/guarded.hpp"
#include "platform/runtime/spawn.hpp"
#include "workspace_files/paths/canonical.hpp"
#include "workspace_files/tree/generations.hpp"
#include "workspace_files/watcher/window_root.hpp"

namespace workspace_files::watcher {

namespace {

// The followed folders by generation key. Weak: the holders own the
// watchers, and the last one to let go stops it.
platform::runtime::Guarded<std::map<std::string, std::weak_ptr<void>>>& followed() {
  // Never destroyed: a holder may let go on its own thread at exit.
  static auto* const FOLLOWED = new platform::runtime::Guarded<std::map<std::string, std::weak_ptr<void>>>();
  return *FOLLOWED;
}

std::shared_ptr<void> held_follow(const std::string& key) {
  auto map = followed().lock();
  if (!map) return nullptr;
  auto found = (*map)->find(key);
  return found == (*map)->end() ? nullptr : found->second.lock();
}

}  // namespace

std::shared_ptr<void> stopped_on_own_thread(std::unique_ptr<WorkspaceWatcher> watcher) {
  return std::shared_ptr<WorkspaceWatcher>(watcher.release(), [](WorkspaceWatcher* released) noexcept {
    std::unique_ptr<WorkspaceWatcher> owned(released);
    try {
      (void)platform::runtime::spawn("watcher-stop", [owned = std::move(owned)]() mutable { owned.reset(); });
    } catch (...) {
      // Whatever was not handed over is stopped on leaving this scope.
    }
  });
}

std::shared_ptr<void> follow_folder_changes(const std::filesystem::path& folder, const app_shell::AppHandle& app) {
  const auto canonical = paths::canonical_workspace_path(folder);
  if (!canonical) return nullptr;
  const std::string key = tree::workspace_tree_generation_key(*canonical);
  if (auto held = held_follow(key)) return held;
  if (tree::is_tree_watched(*canonical)) return nullptr;

  WatcherServices services;
  if (auto registered = app.get<WindowWatcherServices>()) services = registered->services;
  // Started without the registry's lock: the first watch of a large folder
  // lists every folder in it.
  auto watcher = create_workspace_watcher(*canonical, app, std::move(services));
  if (!watcher) return nullptr;
  std::shared_ptr<void> started = stopped_on_own_thread(std::move(*watcher));

  auto map = followed().lock();
  if (!map) return started;
  std::erase_if(**map, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = (**map)[key];
  // Another holder started one meanwhile: share it, and let ours go.
  if (auto other = slot.lock()) return other;
  slot = started;
  return started;
}

}  // namespace workspace_files::watcher
