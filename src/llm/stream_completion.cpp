/*
 * Sends one chat request over HTTP and feeds the reply to a StreamReader chunk by chunk, then
 * turns how the transfer ended into a completion or an error text. Of the two public overloads,
 * the first only writes the body as text and calls the second, which turns exceptions into
 * failures and masks the key. Between them and the transport stands run_stream, whose callbacks
 * share its local state by reference: the head must arrive before the data, since the status
 * decides whether a chunk is stream or error text. The checks after the transfer are ordered, and
 * the first that matches gives the result.
 */
#include "llm/stream_completion.hpp"

#include <chrono>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/http.hpp"
#include "platform/text/text.hpp"
#include "llm/endpoint_routing.hpp"
#include "llm/provider_errors.hpp"
#include "llm/request_headers.hpp"
#include "llm/secret_redaction.hpp"
#include "llm/service_endpoints.hpp"
#include "llm/stream_reader.hpp"

namespace llm {

namespace {

using Steady = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

platform::Result<ToolsCompletion> run_stream(const Json& body, std::shared_ptr<const std::string> body_text, std::string_view api_key,
                                             std::string_view model, std::string_view site_address,
                                             std::string_view session_id,
                                             const platform::runtime::CancellationToken& cancel,
                                             const ToolsDeltaSink& on_delta,
                                             std::optional<std::string_view> endpoint,
                                             const StreamTuning& tuning) {
  const std::string label(provider_label(endpoint));
  const std::chrono::seconds start_timeout = response_start_timeout(endpoint);
  const std::string url = endpoint ? std::string(*endpoint) : openrouter_chat_completions_url();
  // Checked before the headers are built, so that a call already cancelled sends nothing.
  if (cancel.is_cancelled()) return platform::fail(std::string(STOPPED));

  auto headers = chat_request_headers(
      ChatRequestTarget{.url = url, .openrouter = !endpoint, .house = is_house_endpoint(endpoint), .streaming = true},
      api_key, site_address, session_id);
  if (!headers) return platform::fail(headers.error());

  platform::http::Request request;
  request.method = "POST";
  request.url = url;
  request.headers = std::move(*headers);
  request.shared_body = std::move(body_text);

  StreamReader run(label, model, on_delta, &cancel);
  bool head_received = false;
  bool cancelled_at_head = false;
  int status = 0;
  std::string error_body;
  const Millis idle_wait = scaled_wait(STREAM_IDLE_TIMEOUT, tuning.time_divisor);
  // A fixed point in time, not a span: connecting, waiting for the head and waiting for the stream
  // to come alive all draw on this one budget. The idle wait above is granted anew for each wait.
  const Steady::time_point start_deadline = Steady::now() + scaled_wait(start_timeout, tuning.time_divisor);
  // Reads the status through a reference, so it is false until on_head has stored a 2xx one; the
  // callbacks and the checks after the transfer share it.
  const auto success = [&status] { return status >= 200 && status <= 299; };

  // Cleared here so that the caller's retry loop does not act on a wait that an earlier attempt
  // was asked for.
  if (tuning.advice != nullptr) tuning.advice->asked_wait.reset();
  const platform::http::OnHead on_head = [&](int head_status, const platform::http::Headers& head) {
    head_received = true;
    status = head_status;
    note_retry_after(head_status, head, tuning.advice);
    // Remembered apart from the token, because a cancel seen here is reported as a stop even when
    // the status is an error, while one that comes later is not.
    cancelled_at_head = cancel.is_cancelled();
    return !cancelled_at_head;
  };
  const platform::http::OnData on_data = [&](std::string_view chunk) {
    if (!success()) {
      // Takes only what still fits: with 65,000 bytes held, at most 536 more. The inner min keeps
      // the unsigned subtraction from wrapping. Once the limit is reached, the false below asks
      // the transport for no more.
      error_body.append(chunk.substr(0, ERROR_BODY_READ_LIMIT - std::min(ERROR_BODY_READ_LIMIT, error_body.size())));
      return error_body.size() < ERROR_BODY_READ_LIMIT;
    }
    return run.take(chunk, tuning.max_line_bytes);
  };
  const platform::http::WaitLimit wait_limit = [&]() -> std::optional<Millis> {
    // An error body that goes silent still ends, with its status.
    if (head_received && (!success() || run.alive())) return idle_wait;
    // Rounded up, so that 0.4 ms left is a wait of 1 ms and not of none; a deadline already past
    // gives zero instead of a negative wait.
    const auto left = std::chrono::ceil<Millis>(start_deadline - Steady::now());
    return std::max(left, Millis{0});
  };

  const auto ended = platform::http::send_streaming(request, on_head, on_data, &cancel, wait_limit);
  // Reached after a normal end and after a break that the reader says keeps its answer. A cancel
  // wins even over a full answer, and a stream that neither ended nor may be kept is reported as
  // truncated.
  const auto finish = [&]() -> platform::Result<ToolsCompletion> {
    if (cancel.is_cancelled()) return platform::fail(std::string(STOPPED));
    if (!run.ended() && !run.break_keeps_answer()) return platform::fail(run.truncation_text());
    return run.completion(body);
  };

  if (cancelled_at_head) return platform::fail(std::string(STOPPED));
  if (head_received && !success()) {
    // A cancel or a failure while the error body is read still reports the
    // status: that is what the caller needs to decide on a retry.
    // Masked before the excerpt is cut, so that no cut leaves half a key behind.
    const std::string text =
        ended ? redact_api_key(platform::text::decode_utf8_lossy(error_body), api_key) : std::string();
    return platform::fail(provider_http_error(label, static_cast<std::uint16_t>(status), text));
  }
  if (!ended) {
    const platform::http::Error& error = ended.error();
    // The token is asked as well as the error kind, since a cancel may surface as some other
    // transport error.
    if (error.kind == platform::http::ErrorKind::Cancelled || cancel.is_cancelled()) {
      return platform::fail(std::string(STOPPED));
    }
    if (!head_received) {
      if (error.kind == platform::http::ErrorKind::Timeout) {
        // Passes the undivided time-out, so the text names the production seconds even when a test
        // shortened the wait.
        return platform::fail(provider_start_timeout_err(label, start_timeout));
      }
      return platform::fail(map_http_transport_err(error));
    }
    if (error.kind == platform::http::ErrorKind::Timeout) {
      // The head came but the stream never was alive, so wait_limit was still counting down to the
      // start deadline: this is a late start, not an idle stream.
      if (!run.alive()) return platform::fail(provider_start_timeout_err(label, start_timeout));
      if (run.break_keeps_answer()) return finish();
      return platform::fail(stream_idle_timeout_err());
    }
    if (run.break_keeps_answer()) return finish();
    return platform::fail(map_http_transport_err(error));
  }
  // The transport can end normally although the reader has recorded a failure, so this is asked
  // before a completion is built.
  if (run.failure()) return platform::fail(*run.failure());
  return finish();
}

}  // namespace

platform::Result<ToolsCompletion> stream_tools_chat_completions(
    const Json& body, std::string_view api_key, std::string_view model, std::string_view site_address,
    std::string_view session_id, const platform::runtime::CancellationToken& cancel, const ToolsDeltaSink& on_delta,
    std::optional<std::string_view> endpoint, const StreamTuning& tuning) {
  std::shared_ptr<const std::string> body_text;
  try {
    body_text = std::make_shared<const std::string>(platform::dump_compact(body));
  } catch (const std::exception& error) {
    // Writing the body happens outside the other overload's try block, so a throw here needs its
    // own catch and its own masking of the key.
    platform::Result<ToolsCompletion> failed = platform::fail("virelo.provider_http:" + std::string(error.what()));
    return with_api_key_redacted(std::move(failed), api_key);
  }
  return stream_tools_chat_completions(body, std::move(body_text), api_key, model, site_address, session_id, cancel,
                                       on_delta, endpoint, tuning);
}

platform::Result<ToolsCompletion> stream_tools_chat_completions(
    const Json& body, std::shared_ptr<const std::string> body_text, std::string_view api_key, std::string_view model,
    std::string_view site_address, std::string_view session_id, const platform::runtime::CancellationToken& cancel,
    const ToolsDeltaSink& on_delta, std::optional<std::string_view> endpoint, const StreamTuning& tuning) {
  // A placeholder: either the result of run_stream or one of the catches replaces it.
  platform::Result<ToolsCompletion> outcome = platform::fail(std::string());
  try {
    outcome = run_stream(body, std::move(body_text), api_key, model, site_address, session_id, cancel, on_delta,
                         endpoint, tuning);
  } catch (const std::exception& error) {
    outcome = platform::fail("virelo.provider_http:" + std::string(error.what()));
  } catch (...) {
    outcome = platform::fail(std::string("virelo.provider_http:unexpected failure"));
  }
  // Every failure text leaves here, stream error events and transport texts
  // included; a provider may echo the key in any of them.
  return with_api_key_redacted(std::move(outcome), api_key);
}

}  // namespace llm
