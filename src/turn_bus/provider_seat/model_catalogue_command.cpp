#include "turn_bus/provider_seat/model_catalogue_command.hpp"

#include <optional>
#include <string>
#include <utility>

#include "app_shell/command_params.hpp"

namespace turn_bus::provider_seat {

platform::Result<void> register_model_catalogue_commands(app_shell::CommandTable& table, ModelCatalogueLister lister) {
  return table.add(app_shell::make_command(
      "virelo_openai_compatible_models", app_shell::CommandMode::Task,
      [lister = std::move(lister)](
          const app_shell::CommandContext&, std::optional<std::string> endpoint, std::optional<std::string> api_key,
          std::optional<std::string> models_endpoint) -> platform::Result<platform::OrderedJson> {
        return lister(endpoint.value_or(""), api_key.value_or(""), models_endpoint.value_or(""));
      },
      app_shell::optional<std::string>("endpoint"), app_shell::optional<std::string>("apiKey"),
      app_shell::optional<std::string>("modelsEndpoint")));
}

}  // namespace turn_bus::provider_seat
