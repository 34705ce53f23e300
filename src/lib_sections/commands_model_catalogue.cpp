/*
 * Registers the model listing command, which passes the page's three optional texts to the lister
 * it was given and returns the lister's answer unchanged.
 */
#include "lib_sections/commands_model_catalogue.hpp"

#include <optional>
#include <string>
#include <utility>

#include "lib_sections/command_params.hpp"

namespace lib_sections {

platform::Result<void> register_model_catalogue_commands(CommandTable& table, ModelCatalogueLister lister) {
  return table.add(make_command(
      "virelo_openai_compatible_models", CommandMode::Task,
      [lister = std::move(lister)](const CommandContext&, std::optional<std::string> endpoint,
                                   std::optional<std::string> api_key,
                                   std::optional<std::string> models_endpoint) -> platform::Result<platform::OrderedJson> {
        // An absent argument becomes an empty string, so the lister cannot tell a missing endpoint
        // or key from one sent empty.
        return lister(endpoint.value_or(""), api_key.value_or(""), models_endpoint.value_or(""));
      },
      optional<std::string>("endpoint"), optional<std::string>("apiKey"),
      optional<std::string>("modelsEndpoint")));
}

}  // namespace lib_sections
