#pragma once

// What a request asks for: its route, whether it carries the server's
// token, and the body readers every POST route shares.

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "peer/http/request.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace peer::http {

enum class PeerRoute {
  Ready,
  OpenDesk,
  Oneshot,
  Handle,
  Attach,
  ThreadsEnsure,
  Messages,
  TavrinTool,
  BeginPrep,
  InstallFramework,
  PrepResearch,
  Cancel,
  Release,
  Events,
  Unknown,
};

// "GET /v1/ready" ... "GET /v1/events", in route order (Unknown has none).
const std::array<std::string_view, 14>& route_list();

inline constexpr std::string_view UNAUTHORIZED_TEXT =
    "Unauthorized. Provide Authorization: Bearer <token> from peer-session.json.";
inline constexpr std::string_view UNKNOWN_ROUTE_TEXT = "Unknown peer route.";
inline constexpr std::string_view INVALID_JSON_BODY_PREFIX = "Invalid JSON body: ";

// Exact, case-sensitive method and path (without its query).
PeerRoute classify_peer_route(std::string_view method, std::string_view path);

// The target up to its first '?'.
std::string_view path_without_query(std::string_view target);

// Equal length and bytes, compared without an early exit, so that the time
// taken says nothing about how much of a guess was right.
bool constant_time_equals(std::string_view a, std::string_view b);

// "Authorization: Bearer <token>", else a query pair token=<token>; neither
// form is decoded. An empty token authorises nothing.
bool authorize(const HttpRequest& request, std::string_view token);

// The body as JSON; an empty body is {}.
platform::Result<platform::Json> parse_json_body(const HttpRequest& request);

// The trimmed text of the first key whose value is a non-blank string.
std::optional<std::string> peer_json_str(const platform::Json& value, std::initializer_list<std::string_view> keys);

}  // namespace peer::http
