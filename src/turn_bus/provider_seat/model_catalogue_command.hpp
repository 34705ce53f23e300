#pragma once

#include <functional>
#include <string_view>

#include "app_shell/command_table.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace turn_bus::provider_seat {

// Lists a provider's models for the settings screen: endpoint, API key and
// models URL as the user typed them (absent or null read as ""). Supplied by
// the model client, which this library does not link. The rows keep their
// declared key order.
using ModelCatalogueLister = std::function<platform::Result<platform::OrderedJson>(
    std::string_view endpoint, std::string_view api_key, std::string_view models_endpoint)>;

inline constexpr std::string_view OPENROUTER_PROVIDER = "openrouter";

// "virelo_openai_compatible_models". With "provider" "openrouter" and neither
// address given, the models URL is OpenRouter's catalogue under the current
// service endpoints.
platform::Result<void> register_model_catalogue_commands(app_shell::CommandTable& table, ModelCatalogueLister lister);

}  // namespace turn_bus::provider_seat
