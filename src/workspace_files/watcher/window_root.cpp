#include "workspace_files/watcher/window_root.hpp"

#include <memory>
#include <utility>

#include "workspace_files/paths/canonical.hpp"
#include "workspace_files/tree/generations.hpp"
#include "workspace_files/attribution/edit_attribution.hpp"
#include "platform/fs/fs.hpp"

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
  attribution::clear_root(*canonical);
  // The window's fresh, empty terminal core replaces the old one here once
  // the terminal subsystem exists; sessions other holders still reference
  // are left to them.
  state.watcher.reset();

  auto watcher = create_workspace_watcher(*canonical, window, watcher_services(window));
  if (!watcher) return platform::fail(watcher.error());
  state.watcher = std::shared_ptr<WorkspaceWatcher>(std::move(*watcher));

  tree::reset_workspace_tree_generation(*canonical);
  // The background warm-up of the user's login-shell PATH starts here once
  // the terminal subsystem provides it.
  return state_of(canonical.value());
}

}  // namespace workspace_files::watcher
