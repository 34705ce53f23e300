#pragma once

// The models and prices an OpenAI-compatible provider offers, for the
// provider settings: connection test and model picker. Nothing is cached;
// every call fetches the list again.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace llm::catalogue {

// US dollars per token.
struct TokenPrices {
  double prompt = 0;
  double completion = 0;
  bool operator==(const TokenPrices&) const = default;
};

struct OpenAiCompatibleModel {
  std::string value;
  std::string label;
  std::optional<double> context_length;
  std::optional<TokenPrices> prices;

  // "value", "label", "contextLength" (null when unknown), then
  // "promptPrice" and "completionPrice" only when priced. A value that is not
  // finite is written as null.
  platform::OrderedJson to_json() const;
  bool operator==(const OpenAiCompatibleModel&) const = default;
};

// The gateway whose models list comes without prices; its per-author lists
// fill them in. A whole-process run may point it elsewhere with
// VUDOVOVEVIZ_CONCENTRATE_HOST.
inline constexpr std::string_view CONCENTRATE_API_HOST = "api.concentrate.ai";
inline constexpr const char* CONCENTRATE_HOST_VARIABLE = "VUDOVOVEVIZ_CONCENTRATE_HOST";
std::string concentrate_api_host();

// Once the head has come, the body must follow within this time; and each
// per-author request of the overlay gets the same start limit plus this. A
// stalled server then cannot keep the settings screen waiting for ever.
inline constexpr std::chrono::seconds CATALOGUE_BODY_TIMEOUT{30};

// Author lists fetched side by side: enough to hide the round trips of a
// remote gateway, few enough that a catalogue naming many authors cannot
// open a thread and a connection for each.
inline constexpr std::size_t CONCENTRATE_PARALLEL_AUTHOR_FETCHES = 8;

// Authors looked up, the first ones in id order. A gateway's catalogue names a
// few dozen (the labs and the open-model publishers); the rest of a longer
// list keep their rows unpriced. With the parallel limit this caps one
// overlay at eight rounds of requests, whatever the catalogue claims.
inline constexpr std::size_t CONCENTRATE_MAX_AUTHORS = 64;

// The largest author list the overlay reads. A big author's list runs to a
// few hundred kilobytes; past this the list is dropped unread, as a failed
// request is, and that author's rows keep no prices. Several lists are read
// at once, so the ceiling also bounds what they hold in memory together.
inline constexpr std::size_t CONCENTRATE_AUTHOR_BODY_LIMIT = 2 * 1024 * 1024;

struct CatalogueTuning {
  // Tests divide the waits; error texts keep naming the production seconds.
  unsigned time_divisor = 1;
  std::string concentrate_host = concentrate_api_host();
};

inline constexpr std::string_view NON_JSON_CATALOG_ERROR = "Provider returned a non-JSON model catalog.";
inline constexpr std::string_view PLAIN_HTTP_KEY_ERROR =
    "Refusing to send the API key over plain http to a host that is not loopback; use an https "
    "endpoint.";

// The rows of the provider's models list, sorted by id; an empty list when no
// models URL can be worked out. The error is the text the settings screen
// shows.
platform::Result<std::vector<OpenAiCompatibleModel>> list_openai_compatible_models(
    std::string_view endpoint, std::string_view api_key, std::string_view models_endpoint,
    const CatalogueTuning& tuning = {});

// ".../chat/completions" and ".../responses" become ".../models"; anything
// else gets "/models" appended. nullopt for a blank endpoint.
// In this header for its table of cases.
std::optional<std::string> infer_openai_compatible_models_endpoint(std::string_view endpoint);

// In this header for its table of cases.
std::vector<OpenAiCompatibleModel> openai_compatible_model_rows(const platform::Json& catalogue);

// A JSON number, or a string holding a decimal float ("inf" and "nan"
// included); anything else is absent.
// In this header for its table of cases.
std::optional<double> catalogue_number(const platform::Json* value);

std::optional<TokenPrices> catalog_token_prices(const platform::Json& entry);
std::optional<double> native_context_length(const platform::Json& author_entry);

// The provider's own message from the body, else
// "Provider rejected the connection test (404 Not Found)."
// In this header for its table of cases.
std::string openai_compatible_models_error(std::uint16_t status, const std::optional<platform::Json>& body);

// In this header for its test of the host match.
bool is_concentrate_models_url(std::string_view url, std::string_view concentrate_host);
std::vector<std::string> concentrate_author_ids(const platform::Json& catalogue);

// Fills prices, missing context lengths and names of the rows from the
// gateway's per-author lists. Never fails: what cannot be fetched or read
// leaves the rows as they are.
// Each request waits for its head as long as the models list did; a few run
// side by side (CONCENTRATE_PARALLEL_AUTHOR_FETCHES), for at most
// CONCENTRATE_MAX_AUTHORS authors.
void overlay_concentrate_author_pricing(std::string_view models_url, std::string_view api_key,
                                        const platform::Json& catalogue,
                                        std::vector<OpenAiCompatibleModel>& rows,
                                        std::chrono::seconds start_timeout,
                                        const CatalogueTuning& tuning = {});

}  // namespace llm::catalogue
