/*
 * Turns loosely filled model settings into a BackendModelConfig and holds one as the fallback for
 * host turns. Both sources pass through HostTurnLlmOverlay: the set command receives one as its
 * argument, and llm_overlay_from_session builds one from session settings.
 * backend_llm_from_overlay then picks the backend, and backend_llm_is_runnable gates both what the
 * seat stores and what the session path yields. The session settings are read only when the seat
 * gives nothing, and their result is not written back to the seat.
 */
#include "turn_bus/provider_seat/provider_seat.hpp"

#include <initializer_list>
#include <utility>

#include "turn_bus/gateway_link.hpp"
#include "app_shell/command_params.hpp"
#include "platform/text/text.hpp"
#include "llm/endpoint_routing.hpp"

namespace turn_bus::provider_seat {

namespace {

using platform::Json;
using records::HostTurnLlmOverlay;

// Absent and blank text both become "", so the callers need only test for empty.
std::string trimmed_or_empty(const std::optional<std::string>& text) {
  return text ? std::string(platform::text::trim(*text)) : std::string();
}

// The match is exact, so callers trim and lower-case the word first.
bool is_openai_compatible_word(std::string_view provider) {
  return provider == "openai_compatible" || provider == "openai-compatible";
}

// The string under the first of `keys` present; the first present key
// decides even when its value is not a string.
std::optional<std::string> first_string(const Json& object, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (const Json* found = platform::find_member(object, key)) {
      if (found->is_string()) return found->get<std::string>();
      return std::nullopt;
    }
  }
  return std::nullopt;
}

const Json* first_present(const Json& object, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (const Json* found = platform::find_member(object, key)) return found;
  }
  return nullptr;
}

}  // namespace

// Keys that are only white space count as not set. "endpoint" is always written, as null when
// there is none, and the routing preferences are left out.
Json public_view(const BackendModelConfig& config) {
  Json view{{"provider", config.provider},
            {"model", config.model},
            {"hasApiKey", !platform::text::is_blank(config.api_key)},
            {"hasByokKey", !platform::text::is_blank(config.byok_key)}};
  view["endpoint"] = config.endpoint ? Json(*config.endpoint) : Json(nullptr);
  return view;
}

void HostProviderSeat::replace(std::optional<BackendModelConfig> config) {
  auto guard = seat_.lock();
  if (!guard) return;
  // A configuration that cannot run empties the seat instead of leaving the previous one, so the
  // next call of current() goes on to the session settings.
  if (config && backend_llm_is_runnable(*config)) {
    **guard = std::move(config);
  } else {
    (*guard)->reset();
  }
}

std::optional<BackendModelConfig> HostProviderSeat::held() {
  auto guard = seat_.lock();
  if (!guard) return std::nullopt;
  return **guard;
}

std::optional<BackendModelConfig> backend_llm_from_overlay(const HostTurnLlmOverlay& overlay) {
  const std::string api_key = trimmed_or_empty(overlay.api_key);
  const std::string model = trimmed_or_empty(overlay.model);
  const std::string endpoint_text = trimmed_or_empty(overlay.endpoint);
  const std::optional<std::string> endpoint =
      endpoint_text.empty() ? std::nullopt : std::optional<std::string>(endpoint_text);
  const std::string provider = platform::text::ascii_lower(trimmed_or_empty(overlay.provider));
  const std::string byok_key = trimmed_or_empty(overlay.byok_key);

  // An endpoint outweighs the provider word: "openrouter" with an endpoint that is not a house one
  // takes the branch below, and its routing preferences are dropped.
  const bool openai_compatible = is_openai_compatible_word(provider) || endpoint.has_value();
  const bool house = llm::is_house_endpoint(
      endpoint ? llm::OptionalEndpoint(*endpoint) : std::nullopt);

  if (openai_compatible && !house) {
    // The API key is not checked here, so an endpoint that needs none can be used with an empty
    // key.
    if (model.empty() || !endpoint) return std::nullopt;
    return BackendModelConfig{std::string(PROVIDER_OPENAI_COMPATIBLE), api_key, model, byok_key, endpoint,
                              std::nullopt};
  }
  std::optional<Json> preferences;
  if (overlay.open_router_provider && overlay.open_router_provider->is_object()) {
    preferences = overlay.open_router_provider;
  }
  // Sealing runs even without preferences, since both remaining branches carry its result.
  // Preferences that are not an object count as none.
  Json routing = llm::seal_openrouter_provider(preferences, model);
  // A house endpoint is reached as an OpenAI-compatible one but, unlike the branch above, keeps
  // the sealed routing.
  if (house) {
    if (model.empty() || !endpoint) return std::nullopt;
    return BackendModelConfig{std::string(PROVIDER_OPENAI_COMPATIBLE), api_key, model, byok_key, endpoint,
                              std::move(routing)};
  }
  // With no endpoint to go to, the API key is required. The user's own key does not stand in for
  // it: a model with only byok_key gives none.
  if (api_key.empty() || model.empty()) return std::nullopt;
  return BackendModelConfig{std::string(PROVIDER_OPENROUTER), api_key, model, byok_key, std::nullopt,
                            std::move(routing)};
}

// A model is always needed. An OpenAI-compatible provider also needs an endpoint, whatever its
// key; any other provider needs an endpoint or an API key. So "openrouter" with a model and a key
// runs, while "openai_compatible" with the same two does not.
bool backend_llm_is_runnable(const BackendModelConfig& config) {
  if (platform::text::is_blank(config.model)) return false;
  const bool has_endpoint = config.endpoint && !platform::text::is_blank(*config.endpoint);
  const std::string provider = platform::text::ascii_lower(platform::text::trim(config.provider));
  if (is_openai_compatible_word(provider)) return has_endpoint;
  return has_endpoint || !platform::text::is_blank(config.api_key);
}

std::optional<HostTurnLlmOverlay> llm_overlay_from_session(const Json& settings) {
  if (!settings.is_object()) return std::nullopt;
  HostTurnLlmOverlay overlay;
  overlay.provider = first_string(settings, {"provider"});
  overlay.model = first_string(settings, {"model"});

  const Json* custom = platform::find_member(settings, "customProvider");
  // A top-level key that is present decides, even when it is not a string: with "apiKey" a number,
  // the overlay has no key and customProvider is not asked.
  if (const Json* key = first_present(settings, {"openRouterApiKey", "apiKey", "api_key"})) {
    if (key->is_string()) overlay.api_key = key->get<std::string>();
  } else if (custom != nullptr) {
    overlay.api_key = first_string(*custom, {"apiKey", "api_key"});
  }
  // The order is the reverse of the API key's: an "endpoint" inside customProvider comes before
  // the top-level "endpoint" and "baseUrl".
  if (custom != nullptr && platform::find_member(*custom, "endpoint") != nullptr) {
    overlay.endpoint = first_string(*custom, {"endpoint"});
  } else {
    overlay.endpoint = first_string(settings, {"endpoint", "baseUrl"});
  }
  if (const Json* routing = first_present(settings, {"openRouterProvider", "openrouter_provider"});
      routing != nullptr && routing->is_object()) {
    overlay.open_router_provider = *routing;
  }
  overlay.byok_key = first_string(settings, {"byokKey", "byok_key"});
  return overlay;
}

std::optional<BackendModelConfig> current(const app_shell::AppHandle& app) {
  if (auto seat = app.get<HostProviderSeat>()) {
    if (auto held = seat->held()) return held;
  }
  auto gateway = gateway_link(app);
  if (!gateway) return std::nullopt;
  auto settings = gateway->session_credentials_for(SESSION_FALLBACK_WINDOW);
  if (!settings) return std::nullopt;
  auto overlay = llm_overlay_from_session(*settings);
  if (!overlay) return std::nullopt;
  auto config = backend_llm_from_overlay(*overlay);
  if (config && backend_llm_is_runnable(*config)) return config;
  return std::nullopt;
}

platform::Result<void> register_provider_seat_commands(app_shell::CommandTable& table) {
  return table.add(app_shell::make_command(
      "virelo_host_provider_set", app_shell::CommandMode::Inline,
      [](const app_shell::CommandContext& ctx,
         std::optional<HostTurnLlmOverlay> llm) -> platform::Result<void> {
        auto seat = ctx.app.get<HostProviderSeat>();
        if (!seat) return {};
        // A missing overlay and one that gives no configuration both empty the seat, and the
        // command still succeeds.
        seat->replace(llm ? backend_llm_from_overlay(*llm) : std::nullopt);
        return {};
      },
      app_shell::optional<HostTurnLlmOverlay>("llm")));
}

}  // namespace turn_bus::provider_seat
