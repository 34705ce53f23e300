/*
 * Builds the program's command table by running a fixed list of registration functions over one
 * table, in order, and giving up at the first that fails. Most entries come straight from the
 * subsystems; the adapters in the unnamed namespace wrap registrations that also need services or
 * a callback, so that they too take nothing but the table. Since the table is built before the
 * application state, the services bound here are either created on the spot or, for chat lanes,
 * reached through a shared slot that attach_code_index_services fills later.
 */
#include "command_registrations.hpp"

#include "desktop/utility_commands.hpp"
#include "desktop_services.hpp"
#include "host_chat_turn/turn_commands.hpp"
#include "house_tools/browser/commands.hpp"
#include "house_tools/mcp/commands.hpp"
#include "workspace_files/policy/ai_file_policy_command.hpp"
#include "turn_bus/provider_seat/model_catalogue_command.hpp"
#include "desktop/os_integration.hpp"
#include "desktop/window_look.hpp"
#include "desktop/folder_chooser.hpp"
#include "workspace_windows/lifecycle/open_windows.hpp"
#include "workspace_windows/lifecycle/create_workspace.hpp"
#include "workspace_windows/lifecycle/recent_workspaces.hpp"
#include "snippets/snippet_commands.hpp"
#include "workspace_files/tree/generations.hpp"
#include "workspace_files/tree/tree_commands.hpp"
#include "code_index/commands/watcher_index.hpp"
#include "code_index/commands/ranking_commands.hpp"
#include "code_index/commands/run_tool_command.hpp"
#include "code_index/ranking/largest_files.hpp"
#include "llm/catalogue/model_catalogue.hpp"
#include "chat_lanes/lane_commands.hpp"
#include "workspace_windows/desk/desk_folder.hpp"
#include "workspace_windows/folder_chats/folder_pick.hpp"
#include "workspace_windows/folder_chats/folder_chats.hpp"
#include "workspace_windows/desk/side_chat.hpp"
#include "workspace_windows/layout/window_layout_commands.hpp"
#include "workspace_commands/workspace_command_registration.hpp"
#include "workspace_brain/tavrin_jobs.hpp"
#include "peer/peer_commands.hpp"
#include "gateway/gateway_commands.hpp"
#include "tavrin_host/commands/registration.hpp"
#include "gateway/maker/maker_commands.hpp"

namespace app {

namespace {

// Joins two subsystems at this point: the provider seat's commands receive the model listing as a
// callback, and the lambda turns the catalogue's typed rows into the JSON the command replies
// with.
platform::Result<void> register_model_catalogue(app_shell::CommandTable& table) {
  return turn_bus::provider_seat::register_model_catalogue_commands(
      table,
      [](std::string_view endpoint, std::string_view api_key,
         std::string_view models_endpoint) -> platform::Result<platform::OrderedJson> {
        auto rows = llm::catalogue::list_openai_compatible_models(endpoint, api_key,
                                                                           models_endpoint);
        if (!rows) return platform::fail(std::move(rows.error()));
        // Starts as an explicit array so that an endpoint listing no models answers [] as a
        // success; a default-constructed JSON value would be null. A failed listing has already
        // returned its error above.
        platform::OrderedJson reply = platform::OrderedJson::array();
        for (const auto& row : *rows) reply.push_back(row.to_json());
        return reply;
      });
}

platform::Result<void> register_ai_file_policy(app_shell::CommandTable& table) {
  return workspace_files::policy::register_ai_file_policy_command(table, std::make_shared<BrainStoreDataFolders>());
}

platform::Result<void> register_create_workspace(app_shell::CommandTable& table) {
  // The application handle arrives with each call instead of being captured, so registering the
  // command needs neither a window nor a folder chooser yet.
  return workspace_windows::lifecycle::register_create_workspace_command(
      table, [](const app_shell::AppHandle& app, std::string_view label, std::string_view title) {
        return desktop::pick_folder(app, label, title);
      });
}

platform::Result<void> register_workspace_commands(app_shell::CommandTable& table) {
  auto services = std::make_shared<workspace_commands::WorkspaceCommandServices>();
  services->brain = std::make_shared<BrainStoreDataFolders>();
  // The Tavrin host's registry in the application state answers which jobs
  // are live; this only stands in where a state holds none (tests).
  services->jobs = std::make_shared<workspace_brain::NoTavrinControllerYet>();
  // Writes, deletes and moves re-index what they touched at once instead of
  // waiting for the watcher's pass.
  services->code_index = std::make_shared<code_index::commands::WatcherCodeIndex>();
  return workspace_commands::register_workspace_commands(table, services);
}

platform::Result<void> register_workspace_tools(app_shell::CommandTable& table) {
  // Must be the process-wide slot: its lookups go to whatever registry is attached at the time of
  // the call, so lanes attached after registration are still found. A slot created here would
  // never be filled and would answer "no binding" for good.
  return code_index::commands::register_workspace_tool_commands(table, lane_bindings_slot());
}

platform::Result<void> register_file_trees(app_shell::CommandTable& table) {
  auto services = std::make_shared<workspace_files::tree::FileTreeServices>();
  services->brain = std::make_shared<BrainStoreDataFolders>();
  services->code_files = std::make_shared<code_index::ranking::CodeFileRules>();
  // The same slot as the workspace tools use, so both resolve a chat's binding from one registry.
  services->lanes = lane_bindings_slot();
  return workspace_files::tree::register_file_tree_commands(table, std::move(services));
}

}  // namespace

// The braced list deduces a single function pointer type, so each entry must have exactly the
// signature Result<void>(CommandTable&); a registration that needs more arguments gets an adapter
// above.
platform::Result<std::shared_ptr<const app_shell::CommandTable>> build_command_table() {
  auto table = std::make_shared<app_shell::CommandTable>();
  // Each subsystem's registration joins this list as the subsystem is built.
  for (auto add : {&desktop::register_os_integration_commands, &register_model_catalogue,
                   &snippets::register_snippet_commands,
                   &desktop::register_desktop_utility_commands, &register_ai_file_policy,
                   &workspace_files::tree::register_tree_generation_command, &register_file_trees,
                   &code_index::commands::register_ranking_commands, &register_workspace_tools,
                   &workspace_windows::lifecycle::register_workspace_window_commands,
                   &desktop::register_window_look_commands,
                   &workspace_windows::lifecycle::register_recent_workspace_commands, &register_create_workspace,
                   &workspace_windows::desk::register_desk_folder_command,
                   &workspace_windows::folder_chats::register_folder_pick_commands,
                   &workspace_windows::folder_chats::register_folder_chat_commands,
                   &workspace_windows::desk::register_side_chat_command,
                   &workspace_windows::layout::register_window_layout_commands,
                   &chat_lanes::register_chat_lane_commands,
                   &host_chat_turn::register_host_turn_commands, &register_workspace_commands,
                   &house_tools::mcp_tool::register_mcp_commands, &house_tools::browser::register_browser_commands,
                   &peer::register_peer_commands, &tavrin_host::register_tavrin_host_commands,
                   &gateway::register_gateway_commands, &gateway::maker::register_maker_commands}) {
    // Stops at the first error: if the third entry fails, the first two have already added their
    // commands and the rest never run. The half-filled table is released with the local pointer,
    // so a caller gets either a table that went through the whole list or an error.
    if (auto added = add(*table); !added) return platform::fail(added.error());
  }
  // Handed out as a pointer to const, so commands can't be added through it once the list has run.
  return std::shared_ptr<const app_shell::CommandTable>(std::move(table));
}

}  // namespace app
