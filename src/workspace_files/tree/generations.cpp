#include "workspace_files/tree/generations.hpp"

#include <limits>
#include <map>

#include "app_shell/command_params.hpp"
#include "workspace_files/watcher/index_locks.hpp"
#include "workspace_files/tree/tree_commands.hpp"
#include "platform/runtime/guarded.hpp"

namespace workspace_files::tree {

namespace {

platform::runtime::Guarded<std::map<std::string, std::uint64_t>>& generations() {
  // Never destroyed: a watcher still stopping on its own thread at exit
  // bumps a generation after static objects are gone.
  static auto* const WORKSPACE_TREE_GENERATIONS = new platform::runtime::Guarded<std::map<std::string, std::uint64_t>>();
  return *WORKSPACE_TREE_GENERATIONS;
}

}  // namespace

std::string workspace_tree_generation_key(const std::filesystem::path& root) {
  return watcher::desktop_block_index_lock_key(root);  // the same text rule
}

void bump_workspace_tree_generation(const std::filesystem::path& root) {
  auto map = generations().lock();
  if (!map) return;
  std::uint64_t& value = (**map)[workspace_tree_generation_key(root)];
  if (value < std::numeric_limits<std::uint64_t>::max()) ++value;
}

std::uint64_t read_workspace_tree_generation(const std::filesystem::path& root) {
  auto map = generations().lock();
  if (!map) return 0;
  auto found = (*map)->find(workspace_tree_generation_key(root));
  return found == (*map)->end() ? 0 : found->second;
}

void reset_workspace_tree_generation(const std::filesystem::path& root) {
  auto map = generations().lock();
  if (!map) return;
  (**map)[workspace_tree_generation_key(root)] = 1;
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
