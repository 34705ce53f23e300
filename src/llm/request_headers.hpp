#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/http/headers.hpp"
#include "platform/result.hpp"

namespace llm {

inline constexpr std::string_view PRODUCT_TITLE = "VudovoVeviz";
inline constexpr std::string_view THREAD_ID_HEADER = "X-Virelo-Thread-Id";

struct ChatRequestTarget {
  // The URL the request goes to.
  std::string_view url;
  // No endpoint was configured: the request goes to OpenRouter.
  bool openrouter = false;
  // The house test holds for the configured URL.
  bool house = false;
  // "text/event-stream" for a streamed call.
  bool streaming = false;
};

// Content type, accept, bearer key, the house thread id and OpenRouter's
// attribution headers, in the order providers expect them. Refuses a
// non-blank key bound for plain http on a host that is not loopback, where
// anyone on the path could read it.
platform::Result<std::vector<platform::http::Header>> chat_request_headers(
    const ChatRequestTarget& target, std::string_view api_key, std::string_view site_address,
    std::string_view session_id);

// true when a key may travel to `url`: https, or plain http to loopback.
bool bearer_allowed_for_url(std::string_view url);

}  // namespace llm
