#pragma once

// The request reader of the peer server: exactly one HTTP/1.1 request per
// connection, with hard limits on the head and the body so that one
// connection can never take more than a bounded amount of memory. No
// keep-alive, no chunked bodies: the only clients are our own command-line
// client and local tools.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace peer::http {

inline constexpr std::size_t READ_CHUNK_BYTES = 2048;
inline constexpr std::size_t HEAD_BUFFER_START_BYTES = 4096;
inline constexpr std::size_t MAX_HEAD_BYTES = 1024 * 1024;
inline constexpr std::size_t MAX_BODY_BYTES = 8 * 1024 * 1024;

inline constexpr std::string_view HEADER_TOO_LARGE_TEXT = "HTTP header too large.";
inline constexpr std::string_view INCOMPLETE_REQUEST_TEXT = "Incomplete HTTP request.";
inline constexpr std::string_view BODY_TOO_LARGE_TEXT = "HTTP body too large.";

struct HttpRequest {
  std::string method = "GET";
  // The target as sent, query included.
  std::string path = "/";
  std::string body;
  // Lower-case names, trimmed values; a repeated name keeps its last value.
  std::map<std::string, std::string> headers;
};

// Reads at most `capacity` bytes into `buffer`; 0 means the peer closed its
// side. An error is the operating system's text.
using ReadSome = std::function<platform::Result<std::size_t>(char* buffer, std::size_t capacity)>;

platform::Result<HttpRequest> read_http_request(const ReadSome& read_some);

// The status that answers a request the reader refused for its size (431
// for the head, 413 for the body); none for a read that failed otherwise,
// where there is nobody to answer or nothing sensible to say.
std::optional<int> refusal_status_of(std::string_view read_error);

// The head's text (before the blank line) parsed into method, path and
// headers; the body is left empty. Never fails.
HttpRequest parse_request_head(std::string_view head_bytes);

// "content-length" as an unsigned decimal with an optional '+'; anything
// else, or a value too large, is 0.
// In this header for its table of cases and its fuzz loop.
std::size_t content_length_of(const HttpRequest& request);

}  // namespace peer::http
