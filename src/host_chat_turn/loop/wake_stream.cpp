/*
 * Builds a wake's request body once and streams it until an attempt succeeds, a stop arrives or
 * retrying no longer makes sense. The body is written from message forms the cache hands over, and
 * each attempt sends that same text, so a retry maps and writes nothing again. The body must
 * therefore outlive the whole streaming call, and its messages join the completion's raw request
 * body only on success.
 */
#include "host_chat_turn/loop/wake_stream.hpp"

#include <list>

#include "llm/endpoint_routing.hpp"
#include "llm/provider_errors.hpp"
#include "llm/request_bodies.hpp"
#include "llm/retry_after.hpp"
#include "llm/service_endpoints.hpp"

namespace host_chat_turn::loop {

namespace {

// The result borrows the string's bytes, so the optional passed in must outlive it; both callers
// pass the request's own field, never a temporary.
llm::OptionalEndpoint endpoint_view(const std::optional<std::string>& endpoint) {
  if (!endpoint) return std::nullopt;
  return std::string_view(*endpoint);
}

}  // namespace

WakeBody wake_request_body(const WakeRequest& request, WireMessageCache& messages, std::string_view chat_id) {
  const bool openrouter_shape = llm::openrouter_request_shape(endpoint_view(request.endpoint));
  WakeBody out;
  // The message list goes in empty on purpose: the written texts gathered below take its place
  // when the body is dumped.
  out.json = llm::coding_agent_tools_request_body(request.model, {}, request.tools, WAKE_TEMPERATURE,
                                                  request.tool_choice, request.provider_preferences,
                                                  request.session_id, openrouter_shape);
  out.messages = messages.forms(chat_id, request.model, openrouter_shape, request.messages);
  std::vector<std::string_view> texts;
  texts.reserve(out.messages->size());
  // The long messages the cache keeps unwritten, written for this request
  // only; a list, so each text stays where its view points.
  std::list<std::string> written;
  for (const auto& form : *out.messages) {
    // Compact JSON is never empty, so an empty text can only mean a form the cache left unwritten,
    // one of 1,048,576 bytes or more.
    if (form->text.empty()) {
      written.push_back(platform::dump_compact(form->json));
      texts.push_back(written.back());
    } else {
      texts.push_back(form->text);
    }
  }
  // The dump has to happen here, while the forms and the local list still hold the bytes the views
  // point to.
  out.text = std::make_shared<const std::string>(llm::dump_body_with_message_texts(out.json, texts));
  return out;
}

void WakeBody::attach_messages(platform::Json& body) const {
  platform::Json array = platform::Json::array();
  if (messages) {
    for (const auto& form : *messages) array.push_back(form->json);
  }
  body["messages"] = std::move(array);
}

platform::Result<llm::ToolsCompletion> stream_coding_wake(const WakeRequest& request, const WakeBody& body,
                                                          StreamDeltaHandler& handler,
                                                          const platform::runtime::CancellationToken& stream_token,
                                                          const platform::runtime::CancellationToken& turn_token,
                                                          const WakeStreamSettings& settings) {
  const std::optional<std::string> url = llm::openai_compatible_url(endpoint_view(request.endpoint));
  const std::optional<std::string_view> url_view = url ? std::optional<std::string_view>(*url) : std::nullopt;
  const std::string site_address = llm::current_endpoints().site_address;
  std::string last_error;
  llm::RetryAdvice advice;
  llm::StreamTuning tuning = settings.tuning;
  // The settings are const, so a copy of the tuning carries the pointer; the advice is declared
  // outside the loop to outlive each attempt that may write to it.
  tuning.advice = &advice;
  for (int attempt = 1; attempt <= WAKE_STREAM_ATTEMPTS; ++attempt) {
    if (stream_token.is_cancelled()) return platform::fail(std::string(STOPPED_TEXT));
    handler(llm::AttemptStart{});
    auto outcome = llm::stream_tools_chat_completions(
        body.json, body.text, request.api_key, request.model, site_address, request.session_id, stream_token,
        [&handler](const llm::ToolsStreamDelta& delta) { handler(delta); }, url_view, tuning);
    if (outcome) {
      body.attach_messages(outcome->raw_request_body);
      return outcome;
    }
    last_error = outcome.error();
    // The attempt test comes into play at the third failure: the first two can each be followed by
    // a wait, while the third returns its own error at once.
    const bool retryable = !is_stopped_text(last_error) && !turn_token.is_cancelled() &&
                           !llm::is_non_retryable_http_error(last_error) && attempt < WAKE_STREAM_ATTEMPTS;
    if (!retryable) return platform::fail(last_error);
    const std::chrono::milliseconds wait = llm::retry_wait_after(settings.retry_wait, advice.asked_wait);
    handler.retry_waiting(wait, advice.asked_wait.has_value());
    // wait_for returns true once the token fires: the stop ends the wait.
    if (turn_token.wait_for(wait)) return platform::fail(std::string(STOPPED_TEXT));
  }
  return platform::fail(last_error.empty() ? std::string(COMPLETION_FAILED_TEXT) : last_error);
}

}  // namespace host_chat_turn::loop
