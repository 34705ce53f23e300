#include "workspace_files/tree/generations.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

#include "app_shell/command_params.hpp"
#include "workspace_files/watcher/index_locks.hpp"
#include "workspace_files/tree/tree_commands.hpp"
#include "platform/runtime/guarded.hpp"

namespace workspace_files::tree {

namespace {

struct RootGeneration {
  std::uint64_t value = 0;
  // Process-unique, renewed with every change of `value` and every start or
  // end of a watch, so a number once seen never stands for another tree.
  std::uint64_t stamp = 0;
  std::vector<const TreeChangeBacklog*> watchers;
};

struct Generations {
  std::map<std::string, RootGeneration> roots;
  std::uint64_t last_stamp = 0;

  RootGeneration& renewed(const std::filesystem::path& root) {
    RootGeneration& entry = roots[workspace_tree_generation_key(root)];
    entry.stamp = ++last_stamp;
    return entry;
  }
};

platform::runtime::Guarded<Generations>& generations() {
  // Never destroyed: a watcher still stopping on its own thread at exit
  // bumps a generation after static objects are gone.
  static auto* const WORKSPACE_TREE_GENERATIONS = new platform::runtime::Guarded<Generations>();
  return *WORKSPACE_TREE_GENERATIONS;
}

}  // namespace

std::string workspace_tree_generation_key(const std::filesystem::path& root) {
  return watcher::desktop_block_index_lock_key(root);  // the same text rule
}

void bump_workspace_tree_generation(const std::filesystem::path& root) {
  auto map = generations().lock();
  if (!map) return;
  std::uint64_t& value = (**map).renewed(root).value;
  if (value < std::numeric_limits<std::uint64_t>::max()) ++value;
}

std::uint64_t read_workspace_tree_generation(const std::filesystem::path& root) {
  auto map = generations().lock();
  if (!map) return 0;
  auto found = (*map)->roots.find(workspace_tree_generation_key(root));
  return found == (*map)->roots.end() ? 0 : found->second.value;
}

void reset_workspace_tree_generation(const std::filesystem::path& root) {
  auto map = generations().lock();
  if (!map) return;
  (**map).renewed(root).value = 1;
}

void note_tree_watch_started(const std::filesystem::path& root, const TreeChangeBacklog& backlog) {
  auto map = generations().lock();
  if (!map) return;
  (**map).renewed(root).watchers.push_back(&backlog);
}

void note_tree_watch_stopped(const std::filesystem::path& root, const TreeChangeBacklog& backlog) {
  auto map = generations().lock();
  if (!map) return;
  std::erase((**map).renewed(root).watchers, &backlog);
}

bool is_tree_watched(const std::filesystem::path& root) {
  auto map = generations().lock();
  if (!map) return false;
  auto found = (*map)->roots.find(workspace_tree_generation_key(root));
  return found != (*map)->roots.end() && !found->second.watchers.empty();
}

std::optional<std::uint64_t> watched_tree_stamp(const std::filesystem::path& root) {
  auto map = generations().lock();
  if (!map) return std::nullopt;
  auto found = (*map)->roots.find(workspace_tree_generation_key(root));
  if (found == (*map)->roots.end() || found->second.watchers.empty()) return std::nullopt;
  // A backlog answers from an atomic count and the kernel's queue length,
  // without waiting, so asking under the lock is cheap. Every batch renews
  // the stamp before it leaves the backlog, so a stamp read after the
  // backlog was seen empty covers every change reported so far.
  const auto& watchers = found->second.watchers;
  if (std::any_of(watchers.begin(), watchers.end(),
                  [](const TreeChangeBacklog* backlog) {
                    return backlog->misses_folders() || backlog->has_unreported_changes();
                  })) {
    return std::nullopt;
  }
  return found->second.stamp;
}

platform::Result<void> register_tree_generation_command(app_shell::CommandTable& table) {
  return table.add(app_shell::make_command("virelo_workspace_tree_generation", app_shell::CommandMode::TaskPool,
                                [](const app_shell::CommandContext& context) -> platform::Result<std::uint64_t> {
                                  auto registry = context.app.get<app_shell::AppRegistry>();
                                  if (!registry) return platform::fail(app_shell::lock_error());
                                  auto root = with_window_workspace(*registry, context.window_label);
                                  if (!root) return platform::fail(root.error());
                                  return read_workspace_tree_generation(*root);
                                }));
}

}  // namespace workspace_files::tree
