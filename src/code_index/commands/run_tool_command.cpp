/*
 * Offers two chat commands: one runs a workspace tool by name, the other mints the workspace map
 * of a chat's lane. Both find the chat's folders through the shared lane lookup, which their
 * handlers keep alive. When the work fails and the folders are known, the failure path first has
 * the bound folders checked for disappearance and then returns the original error.
 */
#include "code_index/commands/run_tool_command.hpp"

#include "app_shell/command_params.hpp"
#include "code_index/map/lane_map.hpp"
#include "code_index/tools/run_tool.hpp"
#include "platform/text/text.hpp"
#include "workspace_files/paths/chat_lookups.hpp"
#include "workspace_files/paths/texts.hpp"
#include "workspace_files/watcher/watcher.hpp"

namespace code_index::commands {

namespace {

using Lanes = std::shared_ptr<const workspace_files::paths::LaneBindingLookup>;
using Reply = platform::Result<platform::OrderedJson>;

// A folder deleted or moved away with its parent gives its watcher no
// notice, so a command of the chat that failed on it may be the windows'
// first sign: each bound folder no longer on disk is reported gone.
Reply telling_of_gone_folders(const app_shell::AppHandle& app, const workspace_files::paths::ChatBinding& binding,
                              std::string failure) {
  (void)workspace_files::watcher::report_if_root_gone(app, binding.main.folder);
  // The results of these reports are discarded, so the caller gets the tool's or the map's own
  // failure text whatever the checks find.
  for (const auto& folder : binding.attached) (void)workspace_files::watcher::report_if_root_gone(app, folder.folder);
  return platform::fail(std::move(failure));
}

app_shell::CommandEntry run_tool_command(Lanes lanes) {
  static constexpr std::string_view NAME = "virelo_run_tool";
  return app_shell::make_command(
      std::string(NAME), app_shell::CommandMode::TaskPool,
      [lanes = std::move(lanes)](const app_shell::CommandContext& command, std::string name, platform::Json args,
                                 platform::Json run) -> Reply {
        // The run context is read first because its thread_id selects the bindings. A malformed
        // one is reported as an invalid "run" argument before any folder is touched.
        auto context = tools::read_run_context(run);
        if (!context) return platform::fail(app_shell::invalid_args_text("run", NAME, context.error()));
        if (!lanes) return platform::fail(std::string(workspace_files::paths::TOOL_IO_NEEDS_THREAD_TEXT));
        // If this lookup fails, its error goes straight back, as there is no binding whose folders
        // could be checked.
        auto binding = VV_TRY(workspace_files::paths::lane_bindings(*lanes, context->thread_id));
        auto result = tools::run_tool(name, args, *context, binding);
        if (result) return result->to_json();
        return telling_of_gone_folders(command.app, binding, std::move(result.error()));
      },
      app_shell::required<std::string>("name"), app_shell::required<platform::Json>("args"),
      app_shell::required<platform::Json>("run"));
}

app_shell::CommandEntry lane_map_command(Lanes lanes) {
  return app_shell::make_command(
      "virelo_mint_lane_workspace_map", app_shell::CommandMode::TaskPool,
      [lanes = std::move(lanes)](const app_shell::CommandContext& command, std::string thread_id,
                                 std::optional<std::string> query) -> Reply {
        auto minted = map::mint_lane_workspace_map(lanes.get(), thread_id, query.value_or(""));
        if (!minted) {
          // The mint's own error is the reply on each of these paths. The bindings are looked up
          // again just to learn which folders to check, so a missing lookup or a failed one skips
          // the check and does not replace the error.
          if (!lanes) return platform::fail(std::move(minted.error()));
          auto binding = workspace_files::paths::lane_bindings(*lanes, thread_id);
          if (!binding) return platform::fail(std::move(minted.error()));
          return telling_of_gone_folders(command.app, *binding, std::move(minted.error()));
        }
        auto& map = *minted;
        // A successful mint with a blank tree is still answered as a failure, so a reply that
        // succeeds carries a tree with text in it.
        if (platform::text::is_blank(map.workspace_file_tree)) {
          return platform::fail(std::string(map::LANE_MAP_EMPTY_TEXT));
        }
        platform::OrderedJson reply = platform::OrderedJson::object();
        reply["workspaceFileTree"] = map.workspace_file_tree;
        reply["workspaceHasSourceFiles"] = map.workspace_has_source_files;
        reply["likelyRelevantPaths"] = map.likely_relevant_paths;
        return reply;
      },
      app_shell::required<std::string>("threadId"), app_shell::optional<std::string>("salienceQuery"));
}

}  // namespace

platform::Result<void> register_workspace_tool_commands(app_shell::CommandTable& table, Lanes lanes) {
  // The first command takes a copy of the shared pointer and the last one takes the original, so
  // the move has to stay in the final use.
  VV_TRY(table.add(run_tool_command(lanes)));
  return table.add(lane_map_command(std::move(lanes)));
}

}  // namespace code_index::commands
