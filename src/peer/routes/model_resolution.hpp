#pragma once

// The model a peer request runs with: the request's own "llm" settings laid
// over the provider seated for host turns, used only when runnable.

#include <optional>

#include "platform/json.hpp"
#include "turn_bus/provider_seat/backend_model_config.hpp"

namespace peer::routes {

using turn_bus::provider_seat::BackendModelConfig;

// The request's configuration: "llm" with a key or a model, or provider
// preferences alone; none otherwise. Always names a provider ("openrouter"
// when the body gives none).
std::optional<BackendModelConfig> peer_llm_from_payload(const platform::Json& body);

// The request's non-blank values over the seated ones; none unless the
// result is runnable.
std::optional<BackendModelConfig> overlay_seated_llm(const std::optional<BackendModelConfig>& seated,
                                                     const std::optional<BackendModelConfig>& requested);

}  // namespace peer::routes
