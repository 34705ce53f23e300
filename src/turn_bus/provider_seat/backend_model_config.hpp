#pragma once

#include <optional>
#include <string>

#include "platform/json.hpp"

namespace turn_bus::provider_seat {

inline constexpr std::string_view PROVIDER_OPENROUTER = "openrouter";
inline constexpr std::string_view PROVIDER_OPENAI_COMPATIBLE = "openai_compatible";

// The model selection handed to a turn.
struct BackendModelConfig {
  std::string provider;  // PROVIDER_OPENROUTER or PROVIDER_OPENAI_COMPATIBLE
  std::string api_key;
  std::string model;
  std::string byok_key;  // the user's own OpenRouter key; empty when none
  std::optional<std::string> endpoint;
  std::optional<platform::Json> open_router_provider;

  friend bool operator==(const BackendModelConfig&, const BackendModelConfig&) = default;
};

// What may travel in events and remote payloads: never the keys themselves,
// only whether they are set.
platform::Json public_view(const BackendModelConfig& config);

}  // namespace turn_bus::provider_seat
