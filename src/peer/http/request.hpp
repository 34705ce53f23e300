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
// A request the reader cannot frame or route safely: a length that is not a
// plain number would let the body and the next bytes be read two ways, and
// two Host names leave open which one the name check judged.
inline constexpr std::string_view INVALID_CONTENT_LENGTH_TEXT = "Invalid Content-Length.";
inline constexpr std::string_view DUPLICATE_HOST_TEXT = "More than one Host header.";

struct HttpRequest {
  std::string method = "GET";
  // The target as sent, query included.
  std::string path = "/";
  std::string body;
  // Lower-case names, trimmed values; a repeated name keeps its last value.
  std::map<std::string, std::string> headers;
  // How many times the head named "host".
  std::size_t host_count = 0;
};

// Reads at most `capacity` bytes into `buffer`; 0 means the peer closed its
// side. An error is the operating system's text.
using ReadSome = std::function<platform::Result<std::size_t>(char* buffer, std::size_t capacity)>;

// Told of the head once it is whole, before any of the body is read; false
// ends the read there, with the head alone and an empty body (a request that
// is answered on its head does not keep its connection for a body).
using BeforeBody = std::function<bool(const HttpRequest& head)>;

platform::Result<HttpRequest> read_http_request(const ReadSome& read_some, const BeforeBody& before_body = {});

// The status that answers a request the reader refused (431 for the head's
// size, 413 for the body's, 400 for a head it cannot frame); none for a read
// that failed otherwise, where there is nobody to answer or nothing sensible
// to say.
std::optional<int> refusal_status_of(std::string_view read_error);

// The head's text (before the blank line) parsed into method, path and
// headers; the body is left empty. Never fails.
HttpRequest parse_request_head(std::string_view head_bytes);

// "content-length" as an unsigned decimal with an optional '+'; a missing
// header or an empty value is 0. Anything else (a sign, a letter, a value
// too large) is none: the request cannot be framed.
// In this header for its table of cases and its fuzz loop.
std::optional<std::size_t> content_length_of(const HttpRequest& request);

}  // namespace peer::http
