#include "workspace_files/tree/generations.hpp"

#include <limits>
#include <map>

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
  unsigned watchers = 0;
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

void note_tree_watch_started(const std::filesystem::path& root) {
  auto map = generations().lock();
  if (!map) return;
  ++(**map).renewed(root).watchers;
}

void note_tree_watch_stopped(const std::filesystem::path& root) {
  auto map = generations().lock();
  if (!map) return;
  RootGeneration& entry = (**map).renewed(root);
  if (entry.watchers > 0) --entry.watchers;
}

std::optional<std::uint64_t> watched_tree_stamp(const std::filesystem::path& root) {
  auto map = generations().lock();
  if (!map) return std::nullopt;
  auto found = (*map)->roots.find(workspace_tree_generation_key(root));
  if (found == (*map)->roots.end() || found->second.watchers == 0) return std::nullopt;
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
