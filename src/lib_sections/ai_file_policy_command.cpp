/*
 * Registers the command that reads an AI file policy from its JSON argument and stores it for the
 * workspace root the page names.
 */
#include "lib_sections/ai_file_policy_command.hpp"

#include "lib_sections/ai_file_policy.hpp"
#include "lib_sections/command_params.hpp"

namespace lib_sections {

platform::Result<void> register_ai_file_policy_command(CommandTable& table,
                                                       std::shared_ptr<const BrainDataFolders> brain) {
  static constexpr std::string_view NAME = "virelo_set_ai_file_policy";
  return table.add(make_command(
      std::string(NAME), CommandMode::Inline,
      [brain](const CommandContext&, std::string root, platform::Json policy_value) -> platform::Result<void> {
        // Parsing comes before storing, so a malformed policy is answered with an invalid-argument
        // text for "policy" and store_policy is never reached.
        auto policy = ai_file_policy::parse_policy(policy_value);
        if (!policy) return platform::fail(invalid_args_text("policy", NAME, policy.error()));
        return ai_file_policy::store_policy(*brain, root, *policy);
      },
      required<std::string>("workspaceRootPath"), required<platform::Json>("policy")));
}

}  // namespace lib_sections
