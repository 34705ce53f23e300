/*
 * Reads the model settings out of a request body and merges them with the provider already seated
 * on the host. peer_llm_from_payload turns the JSON into a configuration that may still be
 * incomplete, and overlay_seated_llm lays it over the seated one and lets the result through only
 * when it is runnable. Neither keeps state, so the first can be used alone where the seated
 * provider must not take part.
 */
#include "peer/routes/model_resolution.hpp"

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/text/trim.hpp"
#include "turn_bus/provider_seat/provider_seat.hpp"

namespace peer::routes {

namespace {

using platform::Json;

// The first of `keys` that is present; nullptr when none is.
const Json* first_present(const Json& object, std::initializer_list<std::string_view> keys) {
  // List order is precedence, and presence alone decides: with "apiKey" set to 5 and "api_key" to
  // "k", the number is picked and trimmed_string then makes it empty.
  for (std::string_view key : keys) {
    if (const Json* member = platform::find_member(object, key)) return member;
  }
  return nullptr;
}

std::string trimmed_string(const Json* value) {
  if (value == nullptr || !value->is_string()) return {};
  return std::string(platform::text::trim(value->get_ref<const std::string&>()));
}

std::optional<Json> provider_preferences(const Json& object) {
  const Json* found = first_present(object, {"openRouterProvider", "openrouter_provider"});
  if (found != nullptr && found->is_object()) return *found;
  return std::nullopt;
}

bool has_text(const std::string& value) { return !platform::text::is_blank(value); }

// Two endpoints the model client would post to alike: trimmed, without the
// trailing "/".
bool same_endpoint(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // A missing endpoint is read as empty text, so it counts as the same as a blank one.
  auto normal = [](const std::optional<std::string>& value) {
    std::string out(platform::text::trim(value.value_or("")));
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
  };
  return normal(a) == normal(b);
}

}  // namespace

std::optional<BackendModelConfig> peer_llm_from_payload(const Json& body) {
  const Json* llm = platform::find_member(body, "llm");
  std::optional<Json> preferences;
  if (llm != nullptr) preferences = provider_preferences(*llm);
  // Preferences inside "llm" win; the body's own are read when "llm" is missing or holds none in
  // object form.
  if (!preferences) preferences = provider_preferences(body);

  BackendModelConfig config;
  config.provider = std::string(turn_bus::provider_seat::PROVIDER_OPENROUTER);
  config.open_router_provider = preferences;
  if (llm != nullptr) {
    config.api_key = trimmed_string(first_present(*llm, {"apiKey", "api_key"}));
    config.model = trimmed_string(platform::find_member(*llm, "model"));
    // A provider or endpoint without a key or model is not taken up: {"provider": "x"} alone is
    // dropped, while adding "model": "m" makes both count.
    if (!config.api_key.empty() || !config.model.empty()) {
      const Json* provider = platform::find_member(*llm, "provider");
      if (provider != nullptr && provider->is_string()) config.provider = trimmed_string(provider);
      const Json* endpoint = platform::find_member(*llm, "endpoint");
      if (endpoint != nullptr && endpoint->is_string()) config.endpoint = endpoint->get<std::string>();
      config.byok_key = trimmed_string(first_present(*llm, {"byokKey", "byok_key"}));
      return config;
    }
  }
  if (preferences) return config;
  return std::nullopt;
}

std::optional<BackendModelConfig> overlay_seated_llm(const std::optional<BackendModelConfig>& seated,
                                                     const std::optional<BackendModelConfig>& requested) {
  std::optional<BackendModelConfig> candidate;
  if (!seated) {
    candidate = requested;
  } else if (!requested) {
    candidate = seated;
  } else {
    candidate = *seated;
    auto take = [](std::string& into, const std::string& from) {
      if (has_text(from)) into = from;
    };
    // The seated keys were given for the seated endpoint: a request that
    // sends the turn elsewhere brings its own keys or goes without.
    if (requested->endpoint && has_text(*requested->endpoint) &&
        !same_endpoint(requested->endpoint, seated->endpoint)) {
      // The keys are cleared before the take calls below, so a key sent with the request is put
      // back in and a seated one is not.
      candidate->endpoint = requested->endpoint;
      candidate->api_key.clear();
      candidate->byok_key.clear();
    }
    take(candidate->provider, requested->provider);
    take(candidate->model, requested->model);
    take(candidate->api_key, requested->api_key);
    take(candidate->byok_key, requested->byok_key);
    // Preferences are replaced as a whole; seated entries are not merged into the requested ones.
    if (requested->open_router_provider) candidate->open_router_provider = requested->open_router_provider;
  }
  if (!candidate || !turn_bus::provider_seat::backend_llm_is_runnable(*candidate)) return std::nullopt;
  return candidate;
}

}  // namespace peer::routes
