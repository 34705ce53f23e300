/*
 * Registers the three ranking commands and resolves which workspace they work on. A call goes from
 * the window label to the registry entry, from there to the root and its index file, and then to a
 * ranking function whose result is returned as JSON. A failure at any step ends the command with
 * that step's error.
 */
#include "code_index/commands/ranking_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "app_shell/command_params.hpp"
#include "code_index/ranking/largest_files.hpp"
#include "code_index/ranking/ranked_files.hpp"
#include "code_index/ranking/shortlist.hpp"
#include "code_index/store/database.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_files/paths/texts.hpp"

namespace code_index::commands {

namespace {

// A given 0 asks for one file; absent takes the default.
std::size_t limit_or(const std::optional<std::uint64_t>& limit, std::size_t fallback) {
  if (!limit) return fallback;
  if (*limit == 0) return 1;
  return static_cast<std::size_t>(*limit);
}

// Gets the registry from the app and hands over to the public lookup. The registry lock is
// released when that lookup returns, so the ranking itself runs without holding it.
platform::Result<WindowWorkspace> window_workspace(const app_shell::CommandContext& context) {
  auto registry = context.app.get<app_shell::AppRegistry>();
  if (!registry) return platform::fail(app_shell::lock_error());
  return with_window_workspace(*registry, context.window_label);
}

using Shortlister = platform::Result<ranking::ConcernShortlist> (*)(const std::filesystem::path&,
                                                                    const std::filesystem::path&, std::string_view,
                                                                    std::size_t);

// Builds a command around a ranking function. Both shortlist commands take the same parameters and
// reply in the same shape, so they differ just in name and in the function passed as rank.
app_shell::CommandEntry shortlist_command(std::string name, Shortlister rank) {
  return app_shell::make_command(
      std::move(name), app_shell::CommandMode::TaskPool,
      [rank](const app_shell::CommandContext& context, std::string query,
             std::optional<std::uint64_t> limit) -> platform::Result<platform::OrderedJson> {
        auto workspace = VV_TRY(window_workspace(context));
        // With the default of 15, an absent limit asks for 15 files, a limit of 0 for 1 and a
        // limit of 40 for 40.
        auto shortlist = VV_TRY(rank(workspace.root, workspace.database, query, limit_or(limit, RANKING_DEFAULT_LIMIT)));
        return shortlist.serialize();
      },
      app_shell::required<std::string>("query"), app_shell::optional<std::uint64_t>("limit"));
}

}  // namespace

platform::Result<WindowWorkspace> with_window_workspace(app_shell::AppRegistry& registry,
                                                        std::string_view window_label) {
  auto windows = registry.windows.lock();
  if (!windows) return platform::fail(app_shell::lock_error());
  // This reference points into the locked registry, so it may be used only while windows is in
  // scope. The returned struct holds its own copy of the root.
  const auto& root = (**windows)[std::string(window_label)].workspace_root;
  if (!root) return platform::fail(std::string(workspace_files::paths::OPEN_WORKSPACE_FIRST_TEXT));
  auto folder = VV_TRY(workspace_brain::workspace_brain_cache_dir(*root));
  return WindowWorkspace{*root, folder / std::string(store::INDEX_FILE_NAME)};
}

platform::Result<void> register_ranking_commands(app_shell::CommandTable& table) {
  // Registration stops at the first entry the table refuses, and entries added before it are not
  // taken back here.
  VV_TRY(table.add(app_shell::make_command(
      "virelo_largest_code_files", app_shell::CommandMode::TaskPool,
      [](const app_shell::CommandContext& context,
         std::optional<std::uint64_t> limit) -> platform::Result<platform::OrderedJson> {
        auto workspace = VV_TRY(window_workspace(context));
        auto files = VV_TRY(ranking::largest_code_files_from_index(workspace.root, workspace.database,
                                                                   limit_or(limit, LARGEST_FILES_DEFAULT_LIMIT)));
        // Starting from an explicit array makes a workspace with no ranked files answer with an
        // empty list.
        platform::OrderedJson reply = platform::OrderedJson::array();
        for (const auto& file : files) reply.push_back(workspace_files::tree::to_json(file));
        return reply;
      },
      app_shell::optional<std::uint64_t>("limit"))));
  VV_TRY(table.add(shortlist_command("virelo_likely_relevant_files", &ranking::likely_relevant_from_index)));
  return table.add(shortlist_command("virelo_ranked_files", &ranking::ranked_files_from_index));
}

}  // namespace code_index::commands
