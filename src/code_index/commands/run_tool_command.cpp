#include "code_index/commands/run_tool_command.hpp"

#include "app_shell/command_params.hpp"
#include "code_index/map/lane_map.hpp"
#include "code_index/tools/run_tool.hpp"
#include "platform/text/text.hpp"
#include "workspace_files/paths/chat_lookups.hpp"
#include "workspace_files/paths/texts.hpp"

namespace code_index::commands {

namespace {

using Lanes = std::shared_ptr<const workspace_files::paths::LaneBindingLookup>;

app_shell::CommandEntry run_tool_command(Lanes lanes) {
  static constexpr std::string_view NAME = "virelo_run_tool";
  return app_shell::make_command(
      std::string(NAME), app_shell::CommandMode::TaskPool,
      [lanes = std::move(lanes)](const app_shell::CommandContext&, std::string name, platform::Json args,
                                 platform::Json run) -> platform::Result<platform::OrderedJson> {
        auto context = tools::read_run_context(run);
        if (!context) return platform::fail(app_shell::invalid_args_text("run", NAME, context.error()));
        if (!lanes) return platform::fail(std::string(workspace_files::paths::TOOL_IO_NEEDS_THREAD_TEXT));
        auto binding = VV_TRY(workspace_files::paths::lane_bindings(*lanes, context->thread_id));
        auto result = VV_TRY(tools::run_tool(name, args, *context, binding));
        return result.to_json();
      },
      app_shell::required<std::string>("name"), app_shell::required<platform::Json>("args"),
      app_shell::required<platform::Json>("run"));
}

app_shell::CommandEntry lane_map_command(Lanes lanes) {
  return app_shell::make_command(
      "virelo_mint_lane_workspace_map", app_shell::CommandMode::TaskPool,
      [lanes = std::move(lanes)](const app_shell::CommandContext&, std::string thread_id,
                                 std::optional<std::string> query) -> platform::Result<platform::OrderedJson> {
        auto map = VV_TRY(map::mint_lane_workspace_map(lanes.get(), thread_id, query.value_or("")));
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
  VV_TRY(table.add(run_tool_command(lanes)));
  return table.add(lane_map_command(std::move(lanes)));
}

}  // namespace code_index::commands
