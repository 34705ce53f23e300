/*
 * Writes the error texts of provider requests, picks the wait for a reply to start, and tells from
 * an error's text alone whether a retry is pointless. The texts start with a "virelo." kind or
 * read "<label> error (<status> <phrase>): <body>". The retry check searches for those same
 * strings, so a change of wording on one side must be made on the other as well.
 */
#include "llm/provider_errors.hpp"

#include <algorithm>
#include <array>

#include "platform/text/text.hpp"

namespace llm {

namespace {

struct ReasonPhrase {
  std::uint16_t status;
  std::string_view phrase;
};

// Searched from front to back, with each status listed once, so the order of rows does not affect
// the result. A status without a row, such as 306 or 599, gets the fallback phrase.
constexpr ReasonPhrase REASON_PHRASES[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
    {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
    {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
    {208, "Already Reported"}, {226, "IM Used"},
    {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
    {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
    {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
    {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
    {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
    {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"},
    {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
    {510, "Not Extended"}, {511, "Network Authentication Required"},
};

// Pieces of the text that provider_http_error writes, cut so that they match under any label:
// "error (400 " is found in "X error (400 Bad Request): ...". The space after the number belongs
// to the match. Statuses such as 408, 429 and 503 are absent and so stay retryable.
constexpr std::array<std::string_view, 8> FINAL_STATUS_MARKS = {
    "error (400 ", "error (401 ", "error (402 ", "error (403 ",
    "error (404 ", "error (409 ", "error (413 ", "error (422 ",
};

// Markers that retry loops look for anywhere in an error text; they survive
// the cut even when the provider put them late in a long body.
constexpr std::array<std::string_view, 2> FINAL_BODY_MARKERS = {"house_credits_empty",
                                                                "house_key_missing"};

std::string body_excerpt(std::string_view body) {
  if (body.size() <= ERROR_BODY_EXCERPT_BYTES) return std::string(body);
  // The cut moves back to the start of a character, so a multi-byte one is not split and the
  // excerpt may fall short of the limit. The count starts at the real cut: a body 10 bytes over
  // the limit, cut 1 byte early, reports 11 more bytes.
  const std::size_t cut = platform::text::char_boundary_at_or_before(body, ERROR_BODY_EXCERPT_BYTES);
  std::string out = std::string(body.substr(0, cut)) + "… (" + std::to_string(body.size() - cut) +
                    " more bytes)";
  for (std::string_view marker : FINAL_BODY_MARKERS) {
    // A marker is added only when the kept part lacks it whole, so it is not repeated, and one
    // that the cut splits in two is still added.
    if (body.substr(0, cut).find(marker) == std::string_view::npos &&
        body.find(marker) != std::string_view::npos) {
      out += " " + std::string(marker);
    }
  }
  return out;
}

}  // namespace

std::string_view provider_label(OptionalEndpoint endpoint) {
  return endpoint ? COMPATIBLE_ENDPOINT_LABEL : OPENROUTER_LABEL;
}

std::chrono::seconds response_start_timeout(OptionalEndpoint endpoint) {
  // Loopback is tested first, so a local address with "/api/house/" in its path gets the loopback
  // timeout.
  if (is_loopback_endpoint(endpoint)) return LOOPBACK_START_TIMEOUT;
  if (is_house_endpoint(endpoint)) return HOUSE_START_TIMEOUT;
  return DEFAULT_START_TIMEOUT;
}

// A divisor of 0 counts as 1, and the result is at least 1 ms: 250 ms by 100 gives 2 ms, and 5 ms
// by 10 gives 1 ms instead of 0.
std::chrono::milliseconds scaled_wait(std::chrono::milliseconds wait, unsigned divisor) {
  return std::max(wait / std::max(1u, divisor), std::chrono::milliseconds{1});
}

std::string provider_start_timeout_err(std::string_view label, std::chrono::seconds timeout) {
  return "virelo.provider_start_timeout:" + std::string(label) + " did not start a response within " +
         std::to_string(timeout.count()) + "s.";
}

std::string stream_idle_timeout_err() {
  return "virelo.stream_idle_timeout:OpenRouter stream stalled after " +
         std::to_string(STREAM_IDLE_TIMEOUT.count()) + "s without data.";
}

std::string provider_stall_err(std::string_view label, std::chrono::seconds timeout) {
  // Shares its prefix with provider_total_timeout_err and with transport timeouts, so code that
  // looks only at the prefix treats the three alike.
  return "virelo.provider_timeout:" + std::string(label) + " sent no data for " + std::to_string(timeout.count()) +
         "s.";
}

std::string provider_reply_too_large_err(std::string_view label, std::size_t limit_bytes) {
  // Whole KiB, rounded down: 1536 bytes reads as 1 KiB.
  return "virelo.provider_reply_too_large:" + std::string(label) + " sent a reply larger than " +
         std::to_string(limit_bytes / 1024) + " KiB; it was not read further.";
}

std::string provider_total_timeout_err(std::string_view label, std::chrono::seconds timeout) {
  return "virelo.provider_timeout:" + std::string(label) + " did not finish a response within " +
         std::to_string(timeout.count()) + "s.";
}

std::string_view http_reason_phrase(std::uint16_t status) {
  for (const ReasonPhrase& entry : REASON_PHRASES) {
    if (entry.status == status) return entry.phrase;
  }
  return "<unknown status code>";
}

std::string provider_http_error(std::string_view label, std::uint16_t status, std::string_view body) {
  // 404 and 402 become kinds of their own and leave out the body. For 402 the full body is still
  // searched, so that an empty house balance stays recognizable in the text.
  if (status == 404) return "virelo.no_endpoints:" + std::string(label);
  if (status == 402) {
    std::string text = "virelo.credits_required:" + std::string(label);
    if (body.find("house_credits_empty") != std::string_view::npos) text += ":house_credits_empty";
    return text;
  }
  return std::string(label) + " error (" + std::to_string(status) + " " +
         std::string(http_reason_phrase(status)) + "): " + body_excerpt(body);
}

std::string map_http_transport_err(const platform::http::Error& error) {
  using platform::http::ErrorKind;
  switch (error.kind) {
    case ErrorKind::Body: return "virelo.provider_body:" + error.message;
    case ErrorKind::Timeout: return "virelo.provider_timeout:" + error.message;
    case ErrorKind::Connect:
    case ErrorKind::Send: return "virelo.provider_connect:" + error.message;
    // Cancelling returns the bare STOPPED text and drops the transport's message, so it can be
    // compared as a whole.
    case ErrorKind::Cancelled: return std::string(STOPPED);
    case ErrorKind::Other: break;
  }
  return "virelo.provider_http:" + error.message;
}

// Kinds are matched at the start of the text, house markers and status marks anywhere in it.
// Whatever matches nothing counts as retryable, the timeout texts above among them.
bool is_non_retryable_http_error(std::string_view error) {
  if (error.starts_with("virelo.credits_required:")) return true;
  if (error.starts_with("virelo.no_endpoints:")) return true;
  if (error.starts_with("virelo.provider_reply_too_large:")) return true;
  if (error.find("house_credits_empty") != std::string_view::npos) return true;
  if (error.find("house_key_missing") != std::string_view::npos) return true;
  for (std::string_view mark : FINAL_STATUS_MARKS) {
    if (error.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace llm
