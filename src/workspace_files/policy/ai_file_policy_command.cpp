/*
 * Exposes policy saving as an app command: the handler parses the JSON argument, then stores the
 * result for the given root.
 */
#include "workspace_files/policy/ai_file_policy_command.hpp"

#include "workspace_files/policy/ai_file_policy.hpp"
#include "app_shell/command_params.hpp"

namespace workspace_files::policy {

platform::Result<void> register_ai_file_policy_command(app_shell::CommandTable& table,
                                                       std::shared_ptr<const paths::BrainDataFolders> brain) {
  // Static storage lets the handler use the name without capturing it, after this function has
  // returned.
  static constexpr std::string_view NAME = "virelo_set_ai_file_policy";
  return table.add(app_shell::make_command(
      std::string(NAME), app_shell::CommandMode::Inline,
      [brain](const app_shell::CommandContext&, std::string root,
              platform::Json policy_value) -> platform::Result<void> {
        // The parsed policy replaces the stored one whole, so leaving out a key clears that list.
        auto policy = parse_policy(policy_value);
        if (!policy) return platform::fail(app_shell::invalid_args_text("policy", NAME, policy.error()));
        return store_policy(*brain, root, *policy);
      },
      app_shell::required<std::string>("workspaceRootPath"), app_shell::required<platform::Json>("policy")));
}

}  // namespace workspace_files::policy
