/*
 * Works out which route a request names, whether it carries the token, and what its body says.
 * classify_peer_route searches the table in route_list and expects a path already cut by
 * path_without_query, while authorize needs the full target in request.path to find a token in the
 * query. parse_json_body and peer_json_str then turn the body into values. Nothing is kept between
 * calls.
 */
#include "peer/http/routes.hpp"

#include "platform/text/trim.hpp"

namespace peer::http {

const std::array<std::string_view, 14>& route_list() {
  static constexpr std::array<std::string_view, 14> ROUTES = {
      "GET /v1/ready",          "POST /v1/open-desk",      "POST /v1/oneshot",       "POST /v1/handle",
      "POST /v1/attach",        "POST /v1/threads/ensure", "POST /v1/messages",      "POST /v1/tavrin-tool",
      "POST /v1/begin-prep",    "POST /v1/install-framework", "POST /v1/prep-research", "POST /v1/cancel",
      "POST /v1/release",       "GET /v1/events"};
  return ROUTES;
}

PeerRoute classify_peer_route(std::string_view method, std::string_view path) {
  const auto& routes = route_list();
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const std::string_view route = routes[i];
    const std::size_t space = route.find(' ');
    // The index becomes the enum value, so the table and PeerRoute must keep the same order: "POST
    // /v1/cancel" at index 11 is PeerRoute::Cancel.
    if (route.substr(0, space) == method && route.substr(space + 1) == path) return static_cast<PeerRoute>(i);
  }
  return PeerRoute::Unknown;
}

// Without a '?', find gives npos and substr keeps the whole target.
std::string_view path_without_query(std::string_view target) { return target.substr(0, target.find('?')); }

bool constant_time_equals(std::string_view a, std::string_view b) {
  // The length of our token is public (it is a UUID); only its bytes are
  // secret, so a length mismatch may answer at once.
  if (a.size() != b.size()) return false;
  // volatile keeps the compiler from ending the loop once a difference is known.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

bool authorize(const HttpRequest& request, std::string_view token) {
  if (token.empty()) return false;
  if (auto header = request.headers.find("authorization"); header != request.headers.end()) {
    constexpr std::string_view SCHEME = "Bearer ";
    const std::string& value = header->second;
    if (value.starts_with(SCHEME) && constant_time_equals(std::string_view(value).substr(SCHEME.size()), token)) {
      return true;
    }
  }
  // A missing or wrong header is not final; the query is still tried.
  const std::size_t question = request.path.find('?');
  if (question == std::string::npos) return false;
  std::string_view query = std::string_view(request.path).substr(question + 1);
  // A match does not end the loop, so the remaining pairs are still compared, and one right token
  // pair is enough beside wrong ones.
  bool found = false;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
      if (piece.substr(0, eq) == "token" && constant_time_equals(piece.substr(eq + 1), token)) found = true;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return found;
}

platform::Result<platform::Json> parse_json_body(const HttpRequest& request) {
  if (request.body.empty()) return platform::Json::object();
  auto parsed = platform::parse_json(request.body);
  if (!parsed) return platform::fail(std::string(INVALID_JSON_BODY_PREFIX) + parsed.error());
  return parsed;
}

std::optional<std::string> peer_json_str(const platform::Json& value, std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    const platform::Json* member = platform::find_member(value, key);
    // A key that holds a number or null is passed over like a missing one, and the next key is
    // tried.
    if (member == nullptr || !member->is_string()) continue;
    const std::string_view text = platform::text::trim(member->get_ref<const std::string&>());
    if (!text.empty()) return std::string(text);
  }
  return std::nullopt;
}

}  // namespace peer::http
