#pragma once

// A web page can make the person's browser send requests to this server.
// When a name the page controls is pointed at 127.0.0.1 (DNS rebinding),
// the browser treats the server as the page's own origin; such requests
// still carry the page's name in Host, so only loopback names are served.

#include <cstdint>
#include <string_view>

#include "peer/http/request.hpp"

namespace peer::http {

inline constexpr std::string_view FOREIGN_HOST_TEXT = "This server answers only to 127.0.0.1, localhost or [::1].";
inline constexpr int FOREIGN_HOST_STATUS = 421;

// True without a Host header (no browser leaves it out), or when it names
// 127.0.0.1, localhost or [::1], with no port or with `port`.
bool host_names_this_server(const HttpRequest& request, std::uint16_t port);

}  // namespace peer::http
