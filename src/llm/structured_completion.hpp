#pragma once

// Typed answers from a model through one forced function call, streamed or
// not, and short free-text answers. Each call is retried by with_retry; each
// attempt ends at the limits of the streamed or non-streamed call, and
// callers bound the whole by cancelling `cancel`.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"
#include "llm/chat_post.hpp"
#include "llm/chat_wire.hpp"
#include "llm/endpoint_routing.hpp"
#include "llm/request_bodies.hpp"
#include "llm/secret_redaction.hpp"
#include "llm/stream_completion.hpp"
#include "llm/structured_json/healing.hpp"

namespace llm {

template <class T>
struct StructuredCompletion {
  T value;
  // The text the record was read from, as found (before healing).
  std::string raw_text;
  std::string model;
  std::string reasoning;
  LlmUsage usage;
};

struct TextCompletion {
  std::string text;
  std::string model;
  LlmUsage usage;
};

// The waits between attempts and inside a call; tests shorten them.
struct CompletionTuning {
  std::chrono::milliseconds retry_pause = RETRY_PAUSE;
  StreamTuning stream{};
  PostTuning post{};
};

// The tuning an attempt's call gets: the same, reporting to `advice`.
inline CompletionTuning advised(CompletionTuning tuning, RetryAdvice& advice) {
  tuning.stream.advice = &advice;
  tuning.post.advice = &advice;
  return tuning;
}

inline constexpr std::string_view NO_STRUCTURED_RESPONSE = "provider returned no structured response";

std::optional<std::string> structured_text_from_tools_completion(const ToolsCompletion& completion);
std::vector<std::string> structured_candidates(const Json& response);

std::string reasoning_from_provider_response(const Json& response);

// "/choices/0/finish_reason", or "missing" when it is not a string.
std::string response_finish_reason(const Json& response);
// The response's "model" when it is a string (even empty), else `fallback`.
std::string response_model(const Json& response, std::string_view fallback);

template <class T>
platform::Result<std::pair<T, std::string>> parse_structured_from_provider(const Json& response) {
  const std::vector<std::string> candidates = structured_candidates(response);
  if (candidates.empty()) return platform::fail(std::string(NO_STRUCTURED_RESPONSE));
  std::string last_error;
  for (const std::string& candidate : candidates) {
    auto parsed = structured_json::parse_healed_structured_json<T>(candidate);
    if (parsed) return std::pair<T, std::string>(std::move(*parsed), candidate);
    last_error = std::move(parsed.error());
  }
  return platform::fail("invalid structured output: " + last_error + " (" +
                        std::to_string(candidates.back().size()) + " bytes)");
}

namespace structured_detail {

inline std::optional<std::string_view> url_view(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  return std::string_view(*url);
}

}  // namespace structured_detail

// Non-streamed: one POST per attempt; the record comes from the first
// candidate text that yields one.
template <class T>
platform::Result<StructuredCompletion<T>> structured_completion_at(
    std::string_view api_key, std::string_view model, const std::vector<ChatMessage>& messages,
    std::string_view schema_name, const Json& schema, double temperature, std::string_view session_id,
    std::string_view site_address, OptionalEndpoint endpoint, const platform::runtime::CancellationToken& cancel,
    const CompletionTuning& tuning = {}) {
  RetryAdvice advice;
  const CompletionTuning calls = advised(tuning, advice);
  const auto attempt = [&]() -> platform::Result<StructuredCompletion<T>> {
    if (cancel.is_cancelled()) return platform::fail(std::string(STOPPED));
    const std::optional<std::string> url = openai_compatible_url(endpoint);
    const Json body = structured_request_body(model, messages, schema_name, temperature, schema, session_id,
                                              openrouter_request_shape(endpoint), /*stream=*/false);
    auto response = post_chat_completions(body, api_key, site_address, session_id, cancel,
                                          structured_detail::url_view(url), calls.post);
    if (!response) return platform::fail(std::move(response.error()));
    auto parsed = parse_structured_from_provider<T>(*response);
    if (!parsed) {
      return platform::fail(parsed.error() + " (finish_reason=" + response_finish_reason(*response) + ")");
    }
    return StructuredCompletion<T>{std::move(parsed->first), std::move(parsed->second),
                                   response_model(*response, model), reasoning_from_provider_response(*response),
                                   LlmUsage::from_provider(*response)};
  };
  // A parse error quotes the reply's values, which may hold the key.
  return with_api_key_redacted(with_retry(cancel, attempt, tuning.retry_pause, &advice), api_key);
}

// Streamed: `on_delta` sees every delta of every attempt, failed ones too.
template <class T>
platform::Result<StructuredCompletion<T>> structured_completion_stream_at(
    std::string_view api_key, std::string_view model, const std::vector<ChatMessage>& messages,
    std::string_view schema_name, const Json& schema, double temperature, std::string_view session_id,
    std::string_view site_address, OptionalEndpoint endpoint, const platform::runtime::CancellationToken& cancel,
    const ToolsDeltaSink& on_delta, const CompletionTuning& tuning = {}) {
  RetryAdvice advice;
  const CompletionTuning calls = advised(tuning, advice);
  const auto attempt = [&]() -> platform::Result<StructuredCompletion<T>> {
    if (cancel.is_cancelled()) return platform::fail(std::string(STOPPED));
    const std::optional<std::string> url = openai_compatible_url(endpoint);
    const Json body = structured_request_body(model, messages, schema_name, temperature, schema, session_id,
                                              openrouter_request_shape(endpoint), /*stream=*/true);
    auto completion = stream_tools_chat_completions(body, api_key, model, site_address, session_id, cancel,
                                                    on_delta, structured_detail::url_view(url), calls.stream);
    if (!completion) return platform::fail(std::move(completion.error()));
    auto text = structured_text_from_tools_completion(*completion);
    if (!text) {
      return platform::fail(std::string(NO_STRUCTURED_RESPONSE) + " (finish_reason=" + completion->finish_reason +
                            ")");
    }
    auto parsed = structured_json::parse_healed_structured_json<T>(*text);
    if (!parsed) {
      return platform::fail("invalid structured output: " + parsed.error() + " (" + std::to_string(text->size()) +
                            " bytes, finish_reason=" + completion->finish_reason + ")");
    }
    return StructuredCompletion<T>{std::move(*parsed), std::move(*text), std::move(completion->model),
                                   std::move(completion->reasoning), completion->usage};
  };
  // A parse error quotes the reply's values, which may hold the key.
  return with_api_key_redacted(with_retry(cancel, attempt, tuning.retry_pause, &advice), api_key);
}

// Free text without a tool. An empty answer is a success.
platform::Result<TextCompletion> text_completion_at(
    std::string_view api_key, std::string_view model, const std::vector<ChatMessage>& messages, double temperature,
    std::string_view session_id, std::string_view site_address, OptionalEndpoint endpoint,
    const platform::runtime::CancellationToken& cancel, std::optional<std::uint32_t> max_tokens = std::nullopt,
    const CompletionTuning& tuning = {});

}  // namespace llm
