/*
 * Creates the main window's registry entry and erases those of other destroyed windows, both under
 * the registry lock.
 */
#include "app_shell/window_registry.hpp"

#include "app_shell/shell_config.hpp"

namespace app_shell {

platform::Result<void> insert_main_window_entry(AppRegistry& registry) {
  auto windows = registry.windows.lock();
  if (!windows) return platform::fail(std::string(REGISTRY_LOCK_FATAL_TEXT));
  (**windows).insert_or_assign(std::string(MAIN_WINDOW_LABEL), WindowWorkspaceState{});
  return {};
}

void forget_destroyed_window(AppRegistry& registry, std::string_view label) {
  if (label == MAIN_WINDOW_LABEL) return;
  auto windows = registry.windows.lock();
  if (!windows) return;
  // The map's default comparator takes only strings, so the view is copied into one for the
  // lookup.
  auto found = (**windows).find(std::string(label));
  if (found != (**windows).end()) (**windows).erase(found);
}

}  // namespace app_shell
