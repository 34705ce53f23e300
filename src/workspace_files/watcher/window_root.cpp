#include "workspace_files/watcher/window_root.hpp"

#include <memory>
#include <utility>

#include "workspace_files/paths/canonical.hpp"
#include "workspace_files/tree/generations.hpp"
#include "workspace_files/attribution/edit_attribution.hpp"
#include "workspace_files/watcher/followed_folders.hpp"
#include "platform/fs/fs.hpp"
#include "platform/fs/temp_names.hpp"
#include "platform/runtime/spawn.hpp"

namespace workspace_files::watcher {

namespace {

WatcherServices watcher_services(const app_shell::AppHandle& app) {
  if (auto registered = app.get<WindowWatcherServices>()) return registered->services;
  return {};
}

}  // namespace

WorkspaceState state_of(const std::optional<std::filesystem::path>& root) {
  if (!root) return {};
  return {true, platform::fs::path_to_text_lossy(*root)};
}

platform::OrderedJson to_json(const WorkspaceState& state) {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["active"] = state.active;
  out["rootPath"] = state.root_path;
  return out;
}

platform::Result<WorkspaceState> set_workspace_root(app_shell::WindowWorkspaceState& state,
                                                    const std::filesystem::path& root,
                                                    const app_shell::AppHandle& window) {
  auto canonical = paths::canonical_workspace_path(root);
  if (!canonical) return platform::fail(canonical.error());
  if (state.workspace_root && *state.workspace_root == *canonical) return state_of(canonical.value());

  if (state.workspace_root) {
    auto old_root = std::move(*state.workspace_root);
    state.workspace_root.reset();
    attribution::clear_root(old_root);
  }
  state.workspace_root = *canonical;
  state.pre_change_contents.clear();
  state.pre_change_binaries.clear();
  attribution::clear_root(*canonical);
  // The window gets a fresh, empty terminal core on its next use; the old
  // root's sessions stop with the old core once no one else holds it.
  state.terminal_core.reset();
  state.watcher.reset();

  auto watcher = create_workspace_watcher(*canonical, window, watcher_services(window));
  if (!watcher) return platform::fail(watcher.error());
  // The window lets go of its watcher under the registry lock, often on the
  // main thread.
  state.watcher = stopped_on_own_thread(std::move(*watcher));

  tree::reset_workspace_tree_generation(*canonical);
  // Writes that a kill cut short left their temporary files in the tree; the
  // walk may take a while on a large one, so it runs beside the window.
  // Without a thread they wait for the next opening.
  (void)platform::runtime::spawn("temp-sweep", [folder = *canonical] {
    (void)platform::fs::sweep_stale_workspace_temp_files(folder);
  });
  if (auto warm_up = window.get<LoginPathWarmUp>(); warm_up && warm_up->start) warm_up->start();
  return state_of(canonical.value());
}

void clear_workspace_root(app_shell::WindowWorkspaceState& state) {
  if (!state.workspace_root) return;
  auto old_root = std::move(*state.workspace_root);
  state.workspace_root.reset();
  attribution::clear_root(old_root);
  state.pre_change_contents.clear();
  state.pre_change_binaries.clear();
  state.terminal_core.reset();
  state.watcher.reset();
}

}  // namespace workspace_files::watcher
