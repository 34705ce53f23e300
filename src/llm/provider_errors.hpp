#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/http.hpp"
#include "llm/endpoint_routing.hpp"

namespace llm {

// The one text a cancelled model call gives; retry loops never retry it.
inline constexpr std::string_view STOPPED = "stopped";

inline constexpr std::string_view OPENROUTER_LABEL = "OpenRouter";
inline constexpr std::string_view COMPATIBLE_ENDPOINT_LABEL = "OpenAI-compatible endpoint";

inline constexpr std::chrono::seconds LOOPBACK_START_TIMEOUT{60};
inline constexpr std::chrono::seconds HOUSE_START_TIMEOUT{25};
inline constexpr std::chrono::seconds DEFAULT_START_TIMEOUT{20};
inline constexpr std::chrono::seconds STREAM_IDLE_TIMEOUT{30};
// A non-streamed answer's head comes only once the model has written all of
// it, so the wait for it covers a long generation by a slow model; the whole
// exchange gets a little more for reading the body.
inline constexpr std::chrono::seconds WHOLE_ANSWER_START_TIMEOUT{240};
inline constexpr std::chrono::seconds WHOLE_ANSWER_TOTAL_TIMEOUT{300};

// A provider's error page can be any size; the error text keeps this much of
// it, cut on a character boundary, so logs and windows stay readable.
inline constexpr std::size_t ERROR_BODY_EXCERPT_BYTES = 1024;

// "OpenRouter" without an endpoint, "OpenAI-compatible endpoint" with one.
std::string_view provider_label(OptionalEndpoint endpoint);

std::chrono::seconds response_start_timeout(OptionalEndpoint endpoint);

// A production wait divided for a test; at least one part, however large
// the divisor.
std::chrono::milliseconds scaled_wait(std::chrono::milliseconds wait, unsigned divisor);

std::string provider_start_timeout_err(std::string_view label, std::chrono::seconds timeout);
std::string stream_idle_timeout_err();
// A non-streamed answer that went silent after its head, or that was still
// arriving when the whole exchange ran out of time.
std::string provider_stall_err(std::string_view label, std::chrono::seconds timeout);
std::string provider_total_timeout_err(std::string_view label, std::chrono::seconds timeout);
// A non-streamed reply longer than the call reads. A retry would ask the
// model to run away again (and bill it), so none is made.
std::string provider_reply_too_large_err(std::string_view label, std::size_t limit_bytes);

// 404 and 402 become their codes; any other status names its reason phrase
// and quotes the start of the body.
std::string provider_http_error(std::string_view label, std::uint16_t status, std::string_view body);

std::string map_http_transport_err(const platform::http::Error& error);

// Errors a retry cannot cure: missing credits or endpoints, a missing house
// key, and client errors such as 400 and 401.
bool is_non_retryable_http_error(std::string_view error);

// "Internal Server Error", or "<unknown status code>".
std::string_view http_reason_phrase(std::uint16_t status);

}  // namespace llm
