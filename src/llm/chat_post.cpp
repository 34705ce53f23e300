#include "llm/chat_post.hpp"

#include <charconv>
#include <chrono>
#include <exception>
#include <utility>

#include "platform/http/http.hpp"
#include "platform/text/text.hpp"
#include "llm/endpoint_routing.hpp"
#include "llm/request_headers.hpp"
#include "llm/secret_redaction.hpp"
#include "llm/service_endpoints.hpp"
#include "llm/stream_completion.hpp"

namespace llm {

namespace {

using Steady = std::chrono::steady_clock;

// The limits of one call, as production seconds for the texts and as the
// waits this run applies.
struct PostLimits {
  std::chrono::seconds connect;
  std::chrono::milliseconds connect_wait;
  std::chrono::milliseconds start_wait;
  std::chrono::milliseconds stall_wait;
  std::chrono::milliseconds total_wait;
};

PostLimits post_limits(std::optional<std::string_view> url, unsigned divisor) {
  const std::chrono::seconds connect = response_start_timeout(url);
  return PostLimits{connect, scaled_wait(connect, divisor), scaled_wait(WHOLE_ANSWER_START_TIMEOUT, divisor),
                    scaled_wait(STREAM_IDLE_TIMEOUT, divisor), scaled_wait(WHOLE_ANSWER_TOTAL_TIMEOUT, divisor)};
}

// Which limit ended the exchange, told from how long it ran: the transport
// reports a time-out without naming the limit.
std::string timeout_text(std::string_view label, const PostLimits& limits, bool head_received,
                         Steady::duration ran) {
  if (!head_received) {
    return provider_start_timeout_err(label, ran >= limits.start_wait ? WHOLE_ANSWER_START_TIMEOUT : limits.connect);
  }
  if (ran >= limits.total_wait) return provider_total_timeout_err(label, WHOLE_ANSWER_TOTAL_TIMEOUT);
  return provider_stall_err(label, STREAM_IDLE_TIMEOUT);
}

// The body length a head announces; 0 when it names none or no number.
std::size_t announced_length(const platform::http::Headers& head) {
  const std::optional<std::string_view> value = head.find("Content-Length");
  if (!value) return 0;
  std::size_t length = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
  return error == std::errc() && end == value->data() + value->size() ? length : 0;
}

platform::Result<platform::Json> post_once(const platform::Json& body, std::string_view api_key,
                                           std::string_view site_address, std::string_view session_id,
                                           const platform::runtime::CancellationToken& cancel,
                                           std::optional<std::string_view> url, const PostTuning& tuning) {
  const std::string label(provider_label(url));
  const std::string target = url ? std::string(*url) : openrouter_chat_completions_url();
  if (cancel.is_cancelled()) return platform::fail(std::string(STOPPED));
  auto headers = chat_request_headers(
      ChatRequestTarget{.url = target, .openrouter = !url, .house = url && is_house_endpoint(url), .streaming = false},
      api_key, site_address, session_id);
  if (!headers) return platform::fail(headers.error());

  platform::http::Request request;
  request.method = "POST";
  request.url = target;
  request.headers = std::move(*headers);
  request.body = platform::dump_compact(body);
  const PostLimits limits = post_limits(url, tuning.time_divisor);
  request.connect_timeout = limits.connect_wait;
  request.head_timeout = limits.start_wait;
  request.total_timeout = limits.total_wait;

  bool head_received = false;
  bool too_large = false;
  int status = 0;
  std::string response_body;
  const auto success = [&status] { return status >= 200 && status <= 299; };
  if (tuning.advice != nullptr) tuning.advice->asked_wait.reset();
  const platform::http::OnHead on_head = [&](int head_status, const platform::http::Headers& head) {
    head_received = true;
    status = head_status;
    note_retry_after(head_status, head, tuning.advice);
    const std::size_t announced = announced_length(head);
    if (success() && announced > tuning.max_reply_bytes) {
      too_large = true;
      return false;
    }
    // Room for the whole reply at once: a body grown by doubling would copy
    // itself on the way and hold twice its size at the end. Pages not
    // written are never taken.
    if (success()) response_body.reserve(announced > 0 ? announced : tuning.max_reply_bytes);
    return !cancel.is_cancelled();
  };
  const platform::http::OnData on_data = [&](std::string_view chunk) {
    if (success()) {
      if (response_body.size() + chunk.size() > tuning.max_reply_bytes) {
        too_large = true;
        return false;
      }
      response_body.append(chunk);
      return true;
    }
    response_body.append(chunk.substr(0, ERROR_BODY_READ_LIMIT - std::min(ERROR_BODY_READ_LIMIT, response_body.size())));
    return response_body.size() < ERROR_BODY_READ_LIMIT;
  };
  // Until the head the one limit is the start's; from then on the body may
  // not go silent, an error body included.
  const platform::http::WaitLimit wait_limit = [&]() -> std::optional<std::chrono::milliseconds> {
    if (!head_received) return std::nullopt;
    return limits.stall_wait;
  };
  const Steady::time_point started = Steady::now();
  const auto ended = platform::http::send_streaming(request, on_head, on_data, &cancel, wait_limit);

  if (head_received && !success()) {
    // Cancelled or failed while reading an error body: the status is still the answer.
    // Masked before the excerpt is cut, so that no cut leaves half a key behind.
    const std::string text =
        ended ? redact_api_key(platform::text::decode_utf8_lossy(response_body), api_key) : std::string();
    return platform::fail(provider_http_error(label, static_cast<std::uint16_t>(status), text));
  }
  if (cancel.is_cancelled()) return platform::fail(std::string(STOPPED));
  if (too_large) return platform::fail(provider_reply_too_large_err(label, tuning.max_reply_bytes));
  if (!ended && ended.error().kind == platform::http::ErrorKind::Timeout) {
    return platform::fail(timeout_text(label, limits, head_received, Steady::now() - started));
  }
  if (!ended) return platform::fail(map_http_transport_err(ended.error()));
  auto parsed = platform::parse_json(response_body);
  if (!parsed) return platform::fail("virelo.provider_body:" + parsed.error());
  if (cancel.is_cancelled()) return platform::fail(std::string(STOPPED));
  return std::move(*parsed);
}

}  // namespace

platform::Result<platform::Json> post_chat_completions(const platform::Json& body, std::string_view api_key,
                                                       std::string_view site_address, std::string_view session_id,
                                                       const platform::runtime::CancellationToken& cancel,
                                                       std::optional<std::string_view> url,
                                                       const PostTuning& tuning) {
  platform::Result<platform::Json> outcome = platform::fail(std::string());
  try {
    outcome = post_once(body, api_key, site_address, session_id, cancel, url, tuning);
  } catch (const std::exception& error) {
    outcome = platform::fail("virelo.provider_http:" + std::string(error.what()));
  }
  return with_api_key_redacted(std::move(outcome), api_key);
}

}  // namespace llm
