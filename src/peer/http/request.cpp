/*
 * Turns the bytes of one connection into an HttpRequest. read_http_request collects reads until
 * the blank line, has parse_request_head split the text before it, and checks the Host count and
 * the length from content_length_of before it reads on for the body. Refusals travel as fixed
 * error texts, which refusal_status_of maps back to a status. No state outlives a call.
 */
#include "peer/http/request.hpp"

#include <limits>

#include "platform/text/ascii.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace peer::http {

namespace {

constexpr std::string_view HEAD_END = "\r\n\r\n";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view next_token(std::string_view& rest) {
  while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  std::size_t end = 0;
  while (end < rest.size() && !is_space(rest[end])) ++end;
  std::string_view token = rest.substr(0, end);
  rest.remove_prefix(end);
  return token;
}

}  // namespace

HttpRequest parse_request_head(std::string_view head_bytes) {
  HttpRequest request;
  const std::string head = platform::text::decode_utf8_lossy(head_bytes);
  std::string_view rest = head;
  bool first = true;
  while (true) {
    const std::size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    if (first) {
      first = false;
      // Missing words leave the struct's defaults, so an empty head parses as GET with the path
      // "/".
      std::string_view words = line;
      if (auto method = next_token(words); !method.empty()) request.method = std::string(method);
      if (auto path = next_token(words); !path.empty()) request.path = std::string(path);
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string name = platform::text::ascii_lower(trim_ascii(line.substr(0, colon)));
      // The map keeps only the last value of a repeated name, so Host is counted here for
      // read_http_request to refuse a second one.
      if (name == "host") ++request.host_count;
      request.headers[std::move(name)] = std::string(trim_ascii(line.substr(colon + 1)));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return request;
}

std::optional<std::size_t> content_length_of(const HttpRequest& request) {
  auto found = request.headers.find("content-length");
  if (found == request.headers.end() || found->second.empty()) return 0;
  std::string_view text = found->second;
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  constexpr std::size_t MAX = std::numeric_limits<std::size_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    // Tests before multiplying, because the product itself could wrap. With a 64-bit size_t and
    // value 1844674407370955161, a next digit of 5 gives exactly the maximum and passes, while 6
    // lowers the bound to 1844674407370955160 and is refused.
    if (value > (MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

platform::Result<HttpRequest> read_http_request(const ReadSome& read_some, const BeforeBody& before_body) {
  std::string buffer;
  buffer.reserve(HEAD_BUFFER_START_BYTES);
  char chunk[READ_CHUNK_BYTES];
  std::size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    const std::size_t got = VV_TRY(read_some(chunk, sizeof chunk));
    if (got == 0) return platform::fail(std::string(INCOMPLETE_REQUEST_TEXT));
    // Only the tail that could complete a separator with the new bytes needs
    // searching again, which keeps a byte-at-a-time head linear.
    const std::size_t from = buffer.size() >= HEAD_END.size() - 1 ? buffer.size() - (HEAD_END.size() - 1) : 0;
    // `from` is taken before this append: with 2048 bytes held it is 2045, so a separator whose
    // first three bytes came in an earlier read is still found.
    buffer.append(chunk, got);
    head_end = buffer.find(HEAD_END, from);
    if (head_end == std::string::npos && buffer.size() > MAX_HEAD_BYTES) {
      return platform::fail(std::string(HEADER_TOO_LARGE_TEXT));
    }
  }
  // The end may come in the read that takes the head past its limit.
  if (head_end > MAX_HEAD_BYTES) return platform::fail(std::string(HEADER_TOO_LARGE_TEXT));
  HttpRequest request = parse_request_head(std::string_view(buffer).substr(0, head_end));
  if (request.host_count > 1) return platform::fail(std::string(DUPLICATE_HOST_TEXT));
  const std::optional<std::size_t> claimed = content_length_of(request);
  if (!claimed) return platform::fail(std::string(INVALID_CONTENT_LENGTH_TEXT));
  const std::size_t length = *claimed;
  // Refused before it is read: the length is known from the head.
  if (length > MAX_BODY_BYTES) return platform::fail(std::string(BODY_TOO_LARGE_TEXT));
  // Asked only after the Host and length checks, so before_body never sees a head that is refused
  // for either.
  if (before_body && !before_body(request)) return request;
  std::string body = buffer.substr(head_end + HEAD_END.size());
  while (body.size() < length) {
    const std::size_t got = VV_TRY(read_some(chunk, sizeof chunk));
    if (got == 0) break;
    body.append(chunk, got);
  }
  // The read that ended the head may have brought more than the body: with a length of 5 and 9
  // bytes held, the last 4 are dropped.
  if (body.size() > length) body.resize(length);
  request.body = std::move(body);
  return request;
}

// Compares whole texts, so a refusal must be raised with its constant, unaltered, to get its
// status.
std::optional<int> refusal_status_of(std::string_view read_error) {
  if (read_error == HEADER_TOO_LARGE_TEXT) return 431;
  if (read_error == BODY_TOO_LARGE_TEXT) return 413;
  if (read_error == INVALID_CONTENT_LENGTH_TEXT || read_error == DUPLICATE_HOST_TEXT) return 400;
  return std::nullopt;
}

}  // namespace peer::http
