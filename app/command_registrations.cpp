#include "command_registrations.hpp"

#include "chat_lanes/desktop_utility_commands.hpp"
#include "desktop_services.hpp"
#include "host_chat_turn/turn_commands.hpp"
#include "lib_sections/ai_file_policy_command.hpp"
#include "lib_sections/commands_model_catalogue.hpp"
#include "lib_sections/commands_os_integration.hpp"
#include "lib_sections/commands_window_look.hpp"
#include "chat_lanes/pick_folder/pick_folder.hpp"
#include "lib_sections/commands_workspace_lifecycle.hpp"
#include "lib_sections/commands_workspace_lifecycle_create.hpp"
#include "lib_sections/commands_workspace_lifecycle_recent.hpp"
#include "lib_sections/snippet_commands.hpp"
#include "lib_sections/tree_watcher_generations.hpp"
#include "tavrin/llm/openrouter/model_catalogue.hpp"
#include "workspace_brain/chat_lane_commands.hpp"
#include "workspace_brain/commands_desk_folder.hpp"
#include "workspace_brain/commands_folder_pick.hpp"
#include "workspace_brain/commands_folder_chats.hpp"
#include "workspace_brain/commands_side_chat.hpp"
#include "workspace_brain/commands_window_layout.hpp"

namespace app {

namespace {

platform::Result<void> register_model_catalogue(lib_sections::CommandTable& table) {
  return lib_sections::register_model_catalogue_commands(
      table,
      [](std::string_view endpoint, std::string_view api_key,
         std::string_view models_endpoint) -> platform::Result<platform::OrderedJson> {
        auto rows = tavrin::llm::openrouter::list_openai_compatible_models(endpoint, api_key,
                                                                           models_endpoint);
        if (!rows) return platform::fail(std::move(rows.error()));
        platform::OrderedJson reply = platform::OrderedJson::array();
        for (const auto& row : *rows) reply.push_back(row.to_json());
        return reply;
      });
}

platform::Result<void> register_ai_file_policy(lib_sections::CommandTable& table) {
  return lib_sections::register_ai_file_policy_command(table, std::make_shared<BrainStoreDataFolders>());
}

platform::Result<void> register_create_workspace(lib_sections::CommandTable& table) {
  return lib_sections::register_create_workspace_command(
      table, [](const lib_sections::AppHandle& app, std::string_view label, std::string_view title) {
        return pick_folder::pick_folder(app, label, title);
      });
}

}  // namespace

platform::Result<std::shared_ptr<const lib_sections::CommandTable>> build_command_table() {
  auto table = std::make_shared<lib_sections::CommandTable>();
  // Each subsystem's registration joins this list as the subsystem is built.
  for (auto add : {&lib_sections::register_os_integration_commands, &register_model_catalogue,
                   &lib_sections::register_snippet_commands,
                   &chat_lanes::register_desktop_utility_commands, &register_ai_file_policy,
                   &lib_sections::register_tree_generation_command,
                   &lib_sections::register_workspace_window_commands,
                   &lib_sections::register_window_look_commands,
                   &lib_sections::register_recent_workspace_commands, &register_create_workspace,
                   &lib_sections::commands_desk_folder::register_desk_folder_command,
                   &lib_sections::commands_folder_pick::register_folder_pick_commands,
                   &lib_sections::commands_folder_chats::register_folder_chat_commands,
                   &lib_sections::commands_side_chat::register_side_chat_command,
                   &lib_sections::commands_window_layout::register_window_layout_commands,
                   &chat_lanes::register_chat_lane_commands,
                   &host_chat_turn::register_host_turn_commands}) {
    if (auto added = add(*table); !added) return platform::fail(added.error());
  }
  return std::shared_ptr<const lib_sections::CommandTable>(std::move(table));
}

}  // namespace app
