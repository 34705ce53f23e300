/*
 * Assembles the header list of a chat request and decides whether the API key may go with it. The
 * URL rule is checked before the Authorization header is added, and a refused key fails the whole
 * call instead of sending the request without it. The remaining optional headers follow the
 * target's flags and the session id, not the URL.
 */
#include "llm/request_headers.hpp"

#include <string>

#include "platform/text/text.hpp"
#include "llm/endpoint_routing.hpp"

namespace llm {

// Works on a trimmed, lowercased copy, so an upper-case scheme is recognised. A scheme other than
// http or https is refused even for a loopback host.
bool bearer_allowed_for_url(std::string_view url) {
  const std::string lowered = platform::text::ascii_lower(platform::text::trim(url));
  if (lowered.starts_with("https://")) return true;
  // A URL without a scheme is sent as plain http.
  const bool plain = lowered.starts_with("http://") || lowered.find("://") == std::string::npos;
  return plain && is_loopback_endpoint(lowered);
}

platform::Result<std::vector<platform::http::Header>> chat_request_headers(
    const ChatRequestTarget& target, std::string_view api_key, std::string_view site_address,
    std::string_view session_id) {
  std::vector<platform::http::Header> headers;
  headers.push_back({"Content-Type", "application/json"});
  if (target.streaming) headers.push_back({"Accept", "text/event-stream"});
  const std::string_view key = platform::text::trim(api_key);
  // A blank key skips the URL rule, so a keyless request may use plain http.
  if (!key.empty()) {
    if (!bearer_allowed_for_url(target.url)) {
      return platform::fail(
          "virelo.provider_http:refusing to send the API key over plain http to a host that is not "
          "loopback; use an https endpoint");
    }
    headers.push_back({"Authorization", "Bearer " + std::string(key)});
  }
  const std::string_view session = platform::text::trim(session_id);
  if (target.house && !session.empty()) headers.push_back({std::string(THREAD_ID_HEADER), std::string(session)});
  if (target.openrouter) {
    headers.push_back({"HTTP-Referer", std::string(site_address)});
    headers.push_back({"X-OpenRouter-Title", std::string(PRODUCT_TITLE)});
    headers.push_back({"X-Title", std::string(PRODUCT_TITLE)});
  }
  return headers;
}

}  // namespace llm
