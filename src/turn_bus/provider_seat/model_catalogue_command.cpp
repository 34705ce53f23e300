/*
 * Registers the command by which a front end asks for a provider's model list. The handler fills
 * absent arguments with "", puts in OpenRouter's catalogue URL when the provider is named and no
 * address is given, and hands the rest to the lister, whose result goes back unchanged.
 */
#include "turn_bus/provider_seat/model_catalogue_command.hpp"

#include <optional>
#include <string>
#include <utility>

#include "app_shell/command_params.hpp"
#include "llm/service_endpoints.hpp"
#include "platform/text/trim.hpp"

namespace turn_bus::provider_seat {

platform::Result<void> register_model_catalogue_commands(app_shell::CommandTable& table, ModelCatalogueLister lister) {
  return table.add(app_shell::make_command(
      "virelo_openai_compatible_models", app_shell::CommandMode::Task,
      [lister = std::move(lister)](
          const app_shell::CommandContext&, std::optional<std::string> endpoint, std::optional<std::string> api_key,
          std::optional<std::string> models_endpoint,
          std::optional<std::string> provider) -> platform::Result<platform::OrderedJson> {
        std::string models = models_endpoint.value_or("");
        // OpenRouter is chosen by name, not by an address the person typed:
        // its catalogue lives under the same base as its chat calls.
        if (platform::text::trim(provider.value_or("")) == OPENROUTER_PROVIDER &&
            platform::text::is_blank(endpoint.value_or("")) && platform::text::is_blank(models)) {
          // The name is trimmed but not lower-cased, so " openrouter " matches and "OpenRouter"
          // does not.
          models = llm::openrouter_models_url();
        }
        // The lister gets views of temporaries that end with this statement, so it must copy
        // whatever it keeps.
        return lister(endpoint.value_or(""), api_key.value_or(""), models);
      },
      app_shell::optional<std::string>("endpoint"), app_shell::optional<std::string>("apiKey"),
      app_shell::optional<std::string>("modelsEndpoint"), app_shell::optional<std::string>("provider")));
}

}  // namespace turn_bus::provider_seat
