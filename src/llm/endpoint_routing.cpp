/*
 * Decides from an optional endpoint where a chat request goes and which shape its body takes, and
 * rewrites model ids, provider preferences and bodies to fit. An absent or blank endpoint means
 * OpenRouter; a house endpoint has its own URL but keeps the OpenRouter shape; other endpoints get
 * the generic one. The body functions take their JSON by value and hand back input of an
 * unexpected shape unchanged.
 */
#include "llm/endpoint_routing.hpp"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <utility>

#include "platform/text/text.hpp"
#include "llm/catalogue/model_family.hpp"

namespace llm {

namespace {

using platform::Json;

constexpr std::string_view CHAT_COMPLETIONS_SUFFIX = "/chat/completions";

struct ModelAlias {
  std::string_view configured;
  std::string_view pinned;
};

// Compared exactly, letter case included, with the trimmed id. The lookup is a single pass and its
// result is not looked up again, so each pinned id must be the final one. An id used with and
// without its vendor prefix needs two rows.
constexpr std::array<ModelAlias, 13> MODEL_ALIASES = {{
    {"qwen/qwen3.8-max", "qwen/qwen3.8-max-0902"},
    {"stealth/ox-alpha", "z-ai/glm-5.3-flash"},
    {"gemini-3.6-flash", "google/gemini-3.8-flash"},
    {"gemini-3.7-flash", "google/gemini-3.8-flash"},
    {"gemini-3.5-flash-lite", "google/gemini-3.8-flash"},
    {"google/gemini-3.6-flash", "google/gemini-3.8-flash"},
    {"google/gemini-3.7-flash", "google/gemini-3.8-flash"},
    {"google/gemini-3.5-flash-lite", "google/gemini-3.8-flash"},
    {"meta/muse-spark-1.2", "meta/muse-spark-1.3"},
    {"meta/muse-spark-1.2-contributor", "meta/muse-spark-1.3-contributor"},
    {"anthropic/claude-opus-5", "anthropic/claude-opus-5.5"},
    {"anthropic/claude-sonnet-5", "anthropic/claude-sonnet-5.5"},
    {"deepseek/deepseek-v4-pro", "deepseek/deepseek-v4-pro-0813"},
}};

constexpr std::array<std::string_view, 5> QUANTIZATIONS = {"fp8", "fp16", "bf16", "fp32", "unknown"};

std::string lowered_trimmed(std::string_view text) {
  return platform::text::ascii_lower(platform::text::trim(text));
}

bool non_empty_array(const Json* value) { return value != nullptr && value->is_array() && !value->empty(); }

std::string body_model(const Json& body) {
  return platform::get_string(body, "model").value_or("");
}

// The host as libcurl, which makes the request, reads it: a hand-made split
// disagrees with it on "#", "?", "\\" and brackets before an "@", and that
// gap is where a key would leak. A user part is refused outright, as nothing
// local needs it and it is the usual way to dress one host up as another.
// An endpoint without a scheme is read as plain http.
std::optional<std::string> url_host_without_user(std::string_view endpoint) {
  std::string text(platform::text::trim(endpoint));
  // libcurl receives a C string, so it would judge only the part before a NUL; such an endpoint is
  // refused instead.
  if (text.empty() || text.find('\0') != std::string::npos) return std::nullopt;
  if (text.find("://") == std::string::npos) text.insert(0, "http://");
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // libcurl reports a missing part with an error code, so CURLUE_OK means that the part is there.
  // curl_free accepts the null pointer of a missing one.
  for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
    char* value = nullptr;
    const CURLUcode found = curl_url_get(url.get(), part, &value, 0);
    curl_free(value);
    if (found == CURLUE_OK) return std::nullopt;
  }
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) {
    curl_free(host);
    return std::nullopt;
  }
  // Copied before the buffer that libcurl allocated is freed, and lowered so that "LOCALHOST"
  // compares equal to "localhost".
  std::string out = platform::text::ascii_lower(host);
  curl_free(host);
  return out;
}

}  // namespace

bool is_house_endpoint(OptionalEndpoint endpoint) {
  if (!endpoint) return false;
  const std::string text = lowered_trimmed(*endpoint);
  return !text.empty() && text.find("/api/house/") != std::string::npos;
}

bool is_loopback_endpoint(OptionalEndpoint endpoint) {
  if (!endpoint) return false;
  const auto host = url_host_without_user(*endpoint);
  if (!host) return false;
  // Exactly these hosts; libcurl has already brought every IPv4 spelling of
  // 127.0.0.1 ("127.1", "0x7f.1", "2130706433") to its dotted form.
  return *host == "localhost" || *host == "127.0.0.1" || *host == "[::1]" || *host == "0.0.0.0";
}

namespace {

// The chat-completions URL of an endpoint; nullopt for a blank one.
std::optional<std::string> normalize_chat_completions_endpoint(std::string_view endpoint) {
  std::string_view text = platform::text::trim(endpoint);
  while (text.ends_with('/')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  // The lowered copy serves only the comparison; a URL that already ends in the suffix keeps its
  // own letter case.
  const std::string lowered = platform::text::ascii_lower(text);
  if (lowered.size() >= CHAT_COMPLETIONS_SUFFIX.size() && lowered.ends_with(CHAT_COMPLETIONS_SUFFIX)) {
    return std::string(text);
  }
  return std::string(text) + std::string(CHAT_COMPLETIONS_SUFFIX);
}

}  // namespace

std::optional<std::string> openai_compatible_url(OptionalEndpoint endpoint) {
  if (!endpoint) return std::nullopt;
  return normalize_chat_completions_endpoint(*endpoint);
}

bool openrouter_request_shape(OptionalEndpoint endpoint) {
  if (!endpoint) return true;
  // The same test that openai_compatible_url uses, so the body has the OpenRouter shape whenever
  // that function returns nullopt.
  if (!normalize_chat_completions_endpoint(*endpoint)) return true;
  return is_house_endpoint(endpoint);
}

std::string openrouter_request_model(std::string_view model) {
  const std::string_view trimmed = platform::text::trim(model);
  for (const ModelAlias& alias : MODEL_ALIASES) {
    if (alias.configured == trimmed) return std::string(alias.pinned);
  }
  return std::string(trimmed);
}

namespace {

Json seal_openrouter_quantizations() {
  Json out = Json::array();
  for (std::string_view level : QUANTIZATIONS) out.push_back(level);
  return out;
}

}  // namespace

Json seal_openrouter_provider(const std::optional<Json>& preferences, std::string_view model) {
  // Starts from an empty object and takes over only known members, so other preferences are
  // dropped. {"only": ["a"], "sort": "price"} keeps "only" and loses "sort". Absent or unusable
  // preferences still get the ignore list and, for most models, the quantizations.
  Json out = Json::object();
  if (preferences && preferences->is_object() && !preferences->empty()) {
    const Json& prefs = *preferences;
    if (const Json* only = platform::find_member(prefs, "only"); non_empty_array(only)) out["only"] = *only;
    if (const Json* ignore = platform::find_member(prefs, "ignore"); non_empty_array(ignore)) {
      out["ignore"] = *ignore;
    }
    // Only an explicit false is passed on; true and non-boolean values are left out.
    if (const Json* fallbacks = platform::find_member(prefs, "allow_fallbacks");
        fallbacks != nullptr && fallbacks->is_boolean() && !fallbacks->get<bool>()) {
      out["allow_fallbacks"] = false;
    }
    if (const Json* required = platform::find_member(prefs, "require_parameters")) {
      out["require_parameters"] = *required;
    }
    // A missing "sort" is an empty optional, which equals neither literal, so the dereference
    // below has a value.
    if (const auto sort = platform::get_string(prefs, "sort"); sort == "throughput" || sort == "latency") {
      out["sort"] = *sort;
    }
  }
  // Extends the caller's list rather than replacing it: ["x"] becomes ["x", "coreweave"], while
  // ["CoreWeave"] stays as it is because the comparison ignores letter case.
  Json ignore = out.contains("ignore") ? out["ignore"] : Json::array();
  bool has_coreweave = false;
  for (const Json& entry : ignore) {
    // The length is compared first, 9 being that of "coreweave", so other entries are not lowered;
    // entries that are not strings are kept but never match.
    if (entry.is_string() && entry.get_ref<const std::string&>().size() == 9 &&
        platform::text::ascii_lower(entry.get_ref<const std::string&>()) == "coreweave") {
      has_coreweave = true;
    }
  }
  if (!has_coreweave) ignore.push_back("coreweave");
  out["ignore"] = std::move(ignore);

  const std::string id = lowered_trimmed(model);
  // Models under "poolside/" go out without a quantization list; the ignore list is already set by
  // then.
  if (id.size() > 8 && id.starts_with("poolside/")) return out;
  out["quantizations"] = seal_openrouter_quantizations();
  return out;
}

Json openrouter_ignore_coreweave() { return Json{{"ignore", Json::array({"coreweave"})}}; }


Json apply_openrouter_request_compatibility(Json body) {
  if (!body.is_object()) return body;
  const std::string model = body_model(body);
  if (catalogue::is_deepseek_openrouter_model(model) || catalogue::is_qwen_openrouter_model(model))
    body.erase("tool_choice");
  return body;
}

Json flatten_openai_message_content(Json message) {
  if (!message.is_object()) return message;
  auto content = message.find("content");
  if (content == message.end() || !content->is_array()) return message;
  // Checked over the whole array before anything is joined: a single image part leaves the message
  // untouched, its text parts included.
  for (const Json& part : *content) {
    if (platform::get_string(part, "type") == "image_url") return message;
  }
  std::string joined;
  bool first = true;
  for (const Json& part : *content) {
    std::string text;
    if (part.is_string()) {
      text = part.get<std::string>();
    } else if (auto member = platform::get_string(part, "text")) {
      text = std::move(*member);
    }
    // Parts without text add no blank line: "a", {"text": ""}, {"text": "b"} give "a\nb". An array
    // with no text at all becomes an empty string.
    if (text.empty()) continue;
    if (!first) joined.push_back('\n');
    joined += text;
    first = false;
  }
  *content = std::move(joined);
  return message;
}

Json flatten_to_generic_openai(Json body) {
  if (!body.is_object()) return body;
  body.erase("provider");
  body.erase("session_id");
  body.erase("plugins");
  if (auto messages = body.find("messages"); messages != body.end() && messages->is_array()) {
    // Each message is moved through the function and assigned back to its place, so their number
    // and order stay the same.
    for (Json& message : *messages) message = flatten_openai_message_content(std::move(message));
  }
  return body;
}

}  // namespace llm
