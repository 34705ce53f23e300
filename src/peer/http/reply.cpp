/*
 * Builds replies as whole strings and hands them to a write function the caller supplies, one call
 * per reply. write_json dumps its value and goes through write_response, which has format_response
 * join head and body. sse_head and sse_frame only build text; the head must go out before the
 * first frame.
 */
#include "peer/http/reply.hpp"

namespace peer::http {

namespace {

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

}  // namespace

std::string format_response(int status, std::string_view content_type, std::string_view body) {
  std::string out;
  // The 256 is an estimate of the head's size; a longer head only costs a reallocation.
  out.reserve(256 + body.size());
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += reason_phrase(status);
  out += "\r\nContent-Type: ";
  out += content_type;
  out += "\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n"
         "Access-Control-Allow-Origin: *\r\n"
         "Access-Control-Allow-Headers: Authorization, Content-Type\r\n"
         "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n\r\n";
  out += body;
  return out;
}

platform::Result<void> write_response(const WriteAll& write, int status, std::string_view content_type,
                                      std::string_view body) {
  return write(format_response(status, content_type, body));
}

platform::Result<void> write_json(const WriteAll& write, int status, const platform::Json& value) {
  return write_response(write, status, JSON_CONTENT_TYPE, platform::dump_compact(value));
}

platform::Json error_body(std::string_view text) {
  return platform::Json{{"ok", false}, {"error", std::string(text)}};
}

std::string sse_head() {
  return "HTTP/1.1 200 OK\r\n"
         "Content-Type: text/event-stream\r\n"
         "Cache-Control: no-cache\r\n"
         "Connection: keep-alive\r\n"
         "Access-Control-Allow-Origin: *\r\n\r\n";
}

// JSON escapes line breaks inside strings, so the compact dump stays on one data line and the
// blank line can only mean the end of the frame.
std::string sse_frame(const platform::Json& value) { return "data: " + platform::dump_compact(value) + "\n\n"; }

}  // namespace peer::http
