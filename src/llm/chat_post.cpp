#include "llm/chat_post.hpp"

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

platform::Result<platform::Json> post_once(const platform::Json& body, std::string_view api_key,
                                           std::string_view site_address, std::string_view session_id,
                                           const platform::runtime::CancellationToken& cancel,
                                           std::optional<std::string_view> url) {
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

  bool head_received = false;
  int status = 0;
  std::string response_body;
  const auto success = [&status] { return status >= 200 && status <= 299; };
  const platform::http::OnHead on_head = [&](int head_status, const platform::http::Headers&) {
    head_received = true;
    status = head_status;
    return !cancel.is_cancelled();
  };
  const platform::http::OnData on_data = [&](std::string_view chunk) {
    if (success()) {
      response_body.append(chunk);
      return true;
    }
    response_body.append(chunk.substr(0, ERROR_BODY_READ_LIMIT - std::min(ERROR_BODY_READ_LIMIT, response_body.size())));
    return response_body.size() < ERROR_BODY_READ_LIMIT;
  };
  const auto ended = platform::http::send_streaming(request, on_head, on_data, &cancel);

  if (head_received && !success()) {
    // Cancelled or failed while reading an error body: the status is still the answer.
    // Masked before the excerpt is cut, so that no cut leaves half a key behind.
    const std::string text =
        ended ? redact_api_key(platform::text::decode_utf8_lossy(response_body), api_key) : std::string();
    return platform::fail(provider_http_error(label, static_cast<std::uint16_t>(status), text));
  }
  if (cancel.is_cancelled()) return platform::fail(std::string(STOPPED));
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
                                                       std::optional<std::string_view> url) {
  platform::Result<platform::Json> outcome = platform::fail(std::string());
  try {
    outcome = post_once(body, api_key, site_address, session_id, cancel, url);
  } catch (const std::exception& error) {
    outcome = platform::fail("virelo.provider_http:" + std::string(error.what()));
  }
  return with_api_key_redacted(std::move(outcome), api_key);
}

}  // namespace llm
