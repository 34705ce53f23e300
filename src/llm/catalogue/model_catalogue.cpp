/*
 * Turns a provider's models reply into sorted rows of id, label, context length and prices.
 * list_openai_compatible_models drives the rest: it settles the URL, checks that the key may
 * travel there, makes one fetch, turns failures into display text and parses the body. When no row
 * has a price and the URL matches the gateway host, it passes the rows to the overlay, which fills
 * them in place. The price and context readers take a single JSON entry, so the overlay uses them
 * on per-author entries too. They report absence as nullopt instead of failing, so an odd entry
 * costs a field or a row, not the list.
 */
#include "llm/catalogue/model_catalogue.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "platform/text/text.hpp"
#include "llm/catalogue/catalogue_fetch.hpp"
#include "llm/provider_errors.hpp"
#include "llm/request_headers.hpp"
#include "llm/secret_redaction.hpp"

namespace llm::catalogue {

namespace {

using platform::Json;
using platform::OrderedJson;

// A text of nothing but slashes becomes empty, which the callers treat like a blank one.
std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// Cuts `suffix` (lower case) off `text` when it ends with it in any letter
// case, keeping the letter case of the rest.
std::optional<std::string_view> cut_suffix_ignore_case(std::string_view text, std::string_view suffix) {
  // Without this check the unsigned subtraction below would wrap around for a short text.
  if (text.size() < suffix.size()) return std::nullopt;
  if (platform::text::ascii_lower(text.substr(text.size() - suffix.size())) != suffix) return std::nullopt;
  return text.substr(0, text.size() - suffix.size());
}

const Json* at_pointer(const Json& value, const char* pointer) {
  // contains() is asked first because at() throws when the path does not resolve. The result
  // points into `value` and lives no longer than it does.
  const Json::json_pointer path(pointer);
  if (!value.contains(path)) return nullptr;
  return &value.at(path);
}

// A blank string comes back as an empty string; nullopt means missing or not a string.
std::optional<std::string> trimmed_string(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(platform::text::trim(value->get_ref<const std::string&>()));
}

std::optional<std::string> non_blank_string(const Json* value) {
  auto text = trimmed_string(value);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// The elements of an array, or the member values of an object in key order.
std::vector<const Json*> providers_of(const Json& entry) {
  std::vector<const Json*> out;
  const Json* providers = platform::find_member(entry, "providers");
  if (providers == nullptr || !(providers->is_array() || providers->is_object())) return out;
  // Iterating a JSON object yields its member values, so one loop serves both shapes. The pointers
  // borrow from `entry`.
  for (const Json& provider : *providers) out.push_back(&provider);
  return out;
}

// The order of the candidates is their precedence, and an empty array still wins over a later
// filled one.
const Json* first_array(std::initializer_list<const Json*> candidates) {
  for (const Json* candidate : candidates) {
    if (candidate != nullptr && candidate->is_array()) return candidate;
  }
  return nullptr;
}

}  // namespace

OrderedJson OpenAiCompatibleModel::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["value"] = value;
  out["label"] = label;
  // catalogue_number lets "inf" and "nan" through, and JSON has no number for either.
  out["contextLength"] = context_length && std::isfinite(*context_length) ? OrderedJson(*context_length)
                                                                           : OrderedJson(nullptr);
  if (prices) {
    out["promptPrice"] = std::isfinite(prices->prompt) ? OrderedJson(prices->prompt) : OrderedJson(nullptr);
    out["completionPrice"] =
        std::isfinite(prices->completion) ? OrderedJson(prices->completion) : OrderedJson(nullptr);
  }
  return out;
}

std::string concentrate_api_host() {
  const char* raw = std::getenv(CONCENTRATE_HOST_VARIABLE);
  // A variable that is set but blank counts as unset.
  if (raw == nullptr || platform::text::is_blank(raw)) return std::string(CONCENTRATE_API_HOST);
  return std::string(platform::text::trim(raw));
}

std::optional<std::string> infer_openai_compatible_models_endpoint(std::string_view endpoint) {
  // Slashes go first, or the suffixes below would not match: "host/v1/Chat/Completions/" becomes
  // "host/v1/models".
  const std::string_view base = without_trailing_slashes(platform::text::trim(endpoint));
  if (base.empty()) return std::nullopt;
  if (auto cut = cut_suffix_ignore_case(base, "/chat/completions")) return std::string(*cut) + "/models";
  if (auto cut = cut_suffix_ignore_case(base, "/responses")) return std::string(*cut) + "/models";
  return std::string(base) + "/models";
}

std::optional<double> catalogue_number(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (!value->is_string()) return std::nullopt;
  std::string_view text = platform::text::trim(value->get_ref<const std::string&>());
  // from_chars takes no plus sign; one is allowed in front of the number.
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars would also take the "nan(...)" form, which the parenthesis test keeps out.
  if (text.empty() || text.front() == '+' || text.find('(') != std::string_view::npos) return std::nullopt;
  double parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The whole text must be consumed, so "0.5 USD" is absent rather than 0.5. A number out of
  // range, such as "1e999", is absent too.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return parsed;
}

namespace {

// "/price/USD" divided by "units"; nothing unless units is above zero.
std::optional<double> token_usd_per_token(const Json* price) {
  if (price == nullptr) return std::nullopt;
  auto usd = catalogue_number(at_pointer(*price, "/price/USD"));
  auto units = catalogue_number(platform::find_member(*price, "units"));
  // Written as !(units > 0) so that a NaN is refused as well. A USD price of 3 for 1000000 units
  // gives 0.000003 per token.
  if (!usd || !units || !(*units > 0)) return std::nullopt;
  return *usd / *units;
}

}  // namespace

// Tries three shapes in turn: flat per-token prices, priced token units, then the same units per
// provider. A shape counts only with both halves present; half a pair falls through and is never
// mixed with another shape.
std::optional<TokenPrices> catalog_token_prices(const Json& entry) {
  auto prompt = catalogue_number(at_pointer(entry, "/pricing/prompt"));
  auto completion = catalogue_number(at_pointer(entry, "/pricing/completion"));
  if (prompt && completion) return TokenPrices{*prompt, *completion};

  auto input = token_usd_per_token(at_pointer(entry, "/pricing/tokens/input"));
  auto output = token_usd_per_token(at_pointer(entry, "/pricing/tokens/output"));
  if (input && output) return TokenPrices{*input, *output};

  std::optional<TokenPrices> cheapest;
  for (const Json* provider : providers_of(entry)) {
    auto in = token_usd_per_token(at_pointer(*provider, "/pricing/tokens/input"));
    auto out = token_usd_per_token(at_pointer(*provider, "/pricing/tokens/output"));
    if (!in || !out) continue;
    // Input price decides and output price only breaks ties: 1 in and 50 out beats 2 in and 3 out.
    // On a full tie the earlier provider stays.
    if (!cheapest || *in < cheapest->prompt || (*in == cheapest->prompt && *out < cheapest->completion)) {
      cheapest = TokenPrices{*in, *out};
    }
  }
  return cheapest;
}

// The entry's own figures win over its providers'. Failing those, the largest window counts:
// 128000 and 200000 give 200000.
std::optional<double> native_context_length(const Json& author_entry) {
  if (auto window = catalogue_number(platform::find_member(author_entry, "context_window"))) return window;
  if (auto input = catalogue_number(platform::find_member(author_entry, "max_input_tokens"))) return input;
  std::optional<double> largest;
  for (const Json* provider : providers_of(author_entry)) {
    auto window = catalogue_number(platform::find_member(*provider, "context_window"));
    if (window && (!largest || *window > *largest)) largest = window;
  }
  return largest;
}

std::vector<OpenAiCompatibleModel> openai_compatible_model_rows(const Json& catalogue) {
  std::vector<OpenAiCompatibleModel> rows;
  // The reply itself comes last, for a provider that sends a bare array.
  const Json* entries = first_array({platform::find_member(catalogue, "data"),
                                     platform::find_member(catalogue, "models"), &catalogue});
  if (entries == nullptr) return rows;
  for (const Json& entry : *entries) {
    if (!entry.is_object()) continue;
    const Json* id_member = platform::find_member(entry, "id");
    if (id_member == nullptr || !id_member->is_string()) id_member = platform::find_member(entry, "name");
    auto id = trimmed_string(id_member);
    // The name stands in only for an id that is missing or not a string; a blank id drops the
    // entry.
    if (!id || id->empty()) continue;

    const Json* label_member = platform::find_member(entry, "display_name");
    if (label_member == nullptr || !label_member->is_string()) label_member = platform::find_member(entry, "name");
    std::string label = trimmed_string(label_member).value_or("");
    // A blank label falls back to the id, as every row needs something to show.
    if (label.empty()) label = *id;

    std::optional<double> context;
    for (const Json* candidate : {platform::find_member(entry, "context_length"),
                                  platform::find_member(entry, "contextLength"),
                                  at_pointer(entry, "/top_provider/context_length"),
                                  platform::find_member(entry, "max_input_tokens")}) {
      // The first candidate that reads as a number ends the search, even a zero; others leave
      // `context` empty for the next round.
      if ((context = catalogue_number(candidate))) break;
    }
    rows.push_back(OpenAiCompatibleModel{*id, std::move(label), context, catalog_token_prices(entry)});
  }
  // Rows with equal ids are all kept, and the stable sort leaves them in the provider's order.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.value < b.value; });
  return rows;
}

std::string openai_compatible_models_error(std::uint16_t status, const std::optional<Json>& body) {
  if (body) {
    // "/error" comes last for replies where it is a plain string; where it is an object, only
    // "/error/message" can give text.
    for (const char* pointer : {"/error/message", "/message", "/error"}) {
      if (auto text = non_blank_string(at_pointer(*body, pointer))) return *text;
    }
  }
  return "Provider rejected the connection test (" + std::to_string(status) + " " +
         std::string(http_reason_phrase(status)) + ").";
}

bool is_concentrate_models_url(std::string_view url, std::string_view concentrate_host) {
  const std::string host = platform::text::ascii_lower(platform::text::trim(concentrate_host));
  // An empty host would be found in every URL.
  if (host.empty()) return false;
  return platform::text::ascii_lower(url).find(host) != std::string::npos;
}

platform::Result<std::vector<OpenAiCompatibleModel>> list_openai_compatible_models(
    std::string_view endpoint, std::string_view api_key, std::string_view models_endpoint,
    const CatalogueTuning& tuning) {
  std::optional<std::string> models_url;
  // An explicit models URL is used as it stands, without any suffix handling; the endpoint matters
  // only when that is blank.
  if (auto explicit_url = without_trailing_slashes(platform::text::trim(models_endpoint)); !explicit_url.empty()) {
    models_url = std::string(explicit_url);
  } else {
    models_url = infer_openai_compatible_models_endpoint(endpoint);
  }
  if (!models_url) return std::vector<OpenAiCompatibleModel>{};

  // fetch_catalogue_json makes the same check, but its refusal would arrive as a transport error
  // and go through that mapping; here the text reaches the caller unchanged.
  if (!platform::text::is_blank(api_key) && !bearer_allowed_for_url(*models_url)) {
    return platform::fail(std::string(PLAIN_HTTP_KEY_ERROR));
  }

  // Taken from the endpoint even when an explicit models URL is fetched; the overlay reuses it.
  const std::chrono::seconds start_timeout = response_start_timeout(endpoint);
  auto fetched = fetch_catalogue_json(
      *models_url, api_key, fetch_limits(start_timeout, tuning.time_divisor));
  // An error here means that no response head arrived. A failure after the head shows up below as
  // a missing body.
  if (!fetched) {
    if (fetched.error().kind == platform::http::ErrorKind::Timeout) {
      return platform::fail("OpenAI-compatible endpoint did not respond within " +
                            std::to_string(start_timeout.count()) + "s.");
    }
    return platform::fail(redact_api_key(map_http_transport_err(fetched.error()), api_key));
  }
  // Status is judged before the body, so an HTML error page still reports its status instead of
  // the non-JSON text.
  if (fetched->status < 200 || fetched->status > 299) {
    // The connection test shows the provider's own message, which may echo the key.
    return platform::fail(redact_api_key(
        openai_compatible_models_error(static_cast<std::uint16_t>(fetched->status), fetched->body), api_key));
  }
  // Also reached when a good status was followed by a body that was cut short.
  if (!fetched->body) return platform::fail(std::string(NON_JSON_CATALOG_ERROR));

  auto rows = openai_compatible_model_rows(*fetched->body);
  // A single priced row is enough to skip the overlay and its extra requests.
  const bool none_priced = std::none_of(rows.begin(), rows.end(), [](const auto& row) { return row.prices; });
  if (none_priced && is_concentrate_models_url(*models_url, tuning.concentrate_host)) {
    overlay_concentrate_author_pricing(*models_url, api_key, *fetched->body, rows, start_timeout, tuning);
  }
  return rows;
}

}  // namespace llm::catalogue
