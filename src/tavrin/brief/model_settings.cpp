/*
 * Builds the settings handed to the coding backend, either from a brief's model override or from a
 * DriverLlm. Both conversions pass the endpoint through given_endpoint and preferences_for, so a
 * blank endpoint counts as none and the routing preference follows from the endpoint alone. The
 * override may yield nothing at all, whereas a DriverLlm always yields a configuration and has
 * ensure_runnable as its separate check.
 */
#include "tavrin/brief/model_settings.hpp"

#include "llm/endpoint_routing.hpp"
#include "llm/request_headers.hpp"
#include "llm/service_endpoints.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"

namespace tavrin::brief {

namespace {

std::string trimmed_or_empty(const std::optional<std::string>& text) {
  return text ? std::string(platform::text::trim(*text)) : std::string();
}

// The endpoint when it is given and not blank, trimmed.
std::optional<std::string> given_endpoint(const std::optional<std::string>& endpoint) {
  if (!endpoint || platform::text::is_blank(*endpoint)) return std::nullopt;
  return std::string(platform::text::trim(*endpoint));
}

// OpenRouter and the maker's proxy (which forwards to it) avoid one upstream
// provider; any other custom endpoint knows nothing of the preference.
std::optional<platform::Json> preferences_for(const std::optional<std::string>& endpoint) {
  // Expects a value from given_endpoint: no endpoint stands for OpenRouter itself.
  if (!endpoint || llm::is_house_endpoint(std::string_view(*endpoint))) return llm::openrouter_ignore_coreweave();
  return std::nullopt;
}

}  // namespace

const platform::json_record::RecordReader<OptionalLlmOverlay>& OptionalLlmOverlay::json_reader() {
  // No key is required, so an empty object reads without error; backend_model_config_from_overlay
  // decides whether it amounts to an override.
  static const auto reader = platform::json_record::RecordReader<OptionalLlmOverlay>("OptionalLlmOverlay")
                                 .optional("provider", &OptionalLlmOverlay::provider)
                                 .optional("api_key", &OptionalLlmOverlay::api_key)
                                 .alias("apiKey")
                                 .secret()
                                 .optional("model", &OptionalLlmOverlay::model)
                                 .optional("endpoint", &OptionalLlmOverlay::endpoint)
                                 .optional("byok_key", &OptionalLlmOverlay::byok_key)
                                 .alias("byokKey")
                                 .secret();
  return reader;
}

std::optional<BackendModelConfig> backend_model_config_from_overlay(const OptionalLlmOverlay& overlay) {
  std::string api_key = trimmed_or_empty(overlay.api_key);
  std::string model = trimmed_or_empty(overlay.model);
  std::optional<std::string> endpoint = given_endpoint(overlay.endpoint);
  const std::string provider_word = platform::text::ascii_lower(trimmed_or_empty(overlay.provider));
  // The BYOK key is not among the tests: an override that sets nothing else still gives no
  // configuration.
  if (api_key.empty() && model.empty() && !endpoint && provider_word.empty()) return std::nullopt;

  // An endpoint outweighs the provider word: "openrouter" with an endpoint is still treated as
  // compatible. Without an endpoint, any word other than these two spellings, in whatever letter
  // case, selects OpenRouter.
  const bool openai_compatible =
      endpoint || provider_word == "openai_compatible" || provider_word == "openai-compatible";
  BackendModelConfig out;
  out.provider = std::string(openai_compatible ? PROVIDER_OPENAI_COMPATIBLE : PROVIDER_OPENROUTER);
  out.api_key = std::move(api_key);
  out.model = std::move(model);
  // Has to run before the next line moves the endpoint's text away.
  out.openrouter_provider = preferences_for(endpoint);
  out.endpoint = std::move(endpoint);
  out.byok_key = trimmed_or_empty(overlay.byok_key);
  return out;
}

DriverLlm DriverLlm::virelo_host(std::string api_key, std::string model, std::optional<std::string> endpoint) {
  DriverLlm out;
  out.api_key = std::move(api_key);
  out.model = std::move(model);
  out.source_tag = std::string(DRIVER_SOURCE_TAG);
  out.purpose_tag = std::string(DRIVER_PURPOSE_TAG);
  out.endpoint = std::move(endpoint);
  out.app_referer = llm::SITE_ADDRESS;
  out.app_title = llm::PRODUCT_TITLE;
  return out;
}

// Callable only on a temporary or a moved driver, as in virelo_host(...).with_byok_key(key); a
// named driver passed with std::move is left moved-from.
DriverLlm DriverLlm::with_byok_key(std::string_view key) && {
  byok_key = std::string(platform::text::trim(key));
  return std::move(*this);
}

platform::Result<void> DriverLlm::ensure_runnable() const {
  if (platform::text::is_blank(model)) return platform::fail(std::string(NO_MODEL_TEXT));
  // A blank key is accepted only together with an endpoint, and an endpoint of mere spaces does
  // not count as one.
  if (!given_endpoint(endpoint) && platform::text::is_blank(api_key)) {
    return platform::fail(std::string(NO_OPENROUTER_KEY_TEXT));
  }
  return {};
}

BackendModelConfig DriverLlm::backend_model_config() const {
  BackendModelConfig out;
  // Set first because the provider and the preference below are derived from the trimmed endpoint,
  // not from the member.
  out.endpoint = given_endpoint(endpoint);
  out.provider = std::string(out.endpoint ? PROVIDER_OPENAI_COMPATIBLE : PROVIDER_OPENROUTER);
  out.openrouter_provider = preferences_for(out.endpoint);
  out.api_key = api_key;
  out.model = model;
  out.byok_key = std::string(platform::text::trim(byok_key));
  return out;
}

}  // namespace tavrin::brief
