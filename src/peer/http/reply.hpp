#pragma once

// The reply writer of the peer server: every reply is whole, carries its
// length and the CORS headers, and closes the connection. The event stream
// is the one reply without a length; it stays open until the client leaves.

#include <functional>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace peer::http {

inline constexpr std::string_view JSON_CONTENT_TYPE = "application/json; charset=utf-8";
inline constexpr std::string_view WRITE_ZERO_TEXT = "failed to write whole buffer";
inline constexpr std::string_view WRITE_STOPPED_TEXT = "the write was stopped before the client took it";

// Writes all of `bytes` or fails with the error's text.
using WriteAll = std::function<platform::Result<void>(std::string_view bytes)>;

// The whole reply: status line, the fixed headers, the blank line, the body.
std::string format_response(int status, std::string_view content_type, std::string_view body);

platform::Result<void> write_response(const WriteAll& write, int status, std::string_view content_type,
                                      std::string_view body);
// Compact JSON, keys in ascending byte order.
platform::Result<void> write_json(const WriteAll& write, int status, const platform::Json& value);

// {"error": text, "ok": false}.
platform::Json error_body(std::string_view text);

// The event stream's head, and one "data: <json>\n\n" frame.
std::string sse_head();
std::string sse_frame(const platform::Json& value);

}  // namespace peer::http
