#include "platform/http/detail/curl_setup.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/hashes/openssl_lifetime.hpp"
#include "platform/text/ascii.hpp"

namespace platform::http::detail {

namespace {

// Bytes that would let a value end its line and start a header of its own.
bool breaks_line(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f || c == ':' || c == '(' || c == ')' || c == ',' || c == '/' ||
        c == ';' || c == '<' || c == '=' || c == '>' || c == '?' || c == '@' || c == '[' ||
        c == '\\' || c == ']' || c == '{' || c == '}' || c == '"') {
      return false;
    }
  }
  return true;
}

Error invalid(std::string message) { return Error{ErrorKind::Other, std::move(message)}; }

}  // namespace

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Before curl's own OpenSSL start-up, which would install libcrypto's
    // exit handler.
    hashes::keep_openssl_until_exit();
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  });
}

std::optional<Error> configure_request(CURL* easy, const Request& request, HeaderList& headers) {
  if (!is_token(request.method)) return invalid("invalid request method");
  if (breaks_line(request.url)) return invalid("invalid request URL");

  HeaderList list;
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    list.release();
    list.reset(grown);
    return true;
  };
  for (const Header& header : request.headers) {
    if (!is_token(header.name) || breaks_line(header.value)) {
      return invalid("invalid request header");
    }
    // libcurl reads "Name:" as "drop this header" and "Name;" as "send it empty".
    const std::string line =
        header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!append(line)) return invalid("out of memory");
  }
  // libcurl would otherwise label every body as a form, and stall large
  // uploads waiting for a "100 Continue" that many servers never send.
  bool has_content_type = false;
  for (const Header& header : request.headers) {
    if (text::ascii_eq_ignore_case(header.name, "Content-Type")) has_content_type = true;
  }
  if (!has_content_type && !append("Content-Type:")) return invalid("out of memory");
  if (!append("Expect:")) return invalid("out of memory");

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // An empty proxy also overrides http_proxy and friends: a user's proxy
  // variables must not route loopback calls, or model keys, through a stranger.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());

  const bool is_post = request.method == "POST";
  if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && request.body_text().empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    if (!is_post) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    const std::string_view body = request.body_text();
    if (is_post || !body.empty()) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    }
  }

  const bool follow = request.follow_redirects && !is_post;
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  if (request.connect_timeout) {
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<Millis::rep>(1, request.connect_timeout->count())));
  }

  headers = std::move(list);
  return std::nullopt;
}

}  // namespace platform::http::detail
