#pragma once

// The handlers of the peer routes, after the request was read, the token
// checked and the route classified. A handler writes its reply, 400 for a
// body that is not JSON; an error it returns instead means the reply could
// not be written.

#include <string>

#include "app_shell/app_handle.hpp"
#include "peer/controller.hpp"
#include "peer/http/connection.hpp"
#include "peer/http/request.hpp"
#include "peer/http/routes.hpp"
#include "platform/result.hpp"

namespace peer::routes {

inline constexpr std::string_view NO_DISPATCH_TEXT = "Tavrin coding dispatch is not available.";
// The orchestrator's desktop side (jobs, takeovers) is not part of this
// build; every route that needs it says so instead of pretending.
inline constexpr std::string_view NO_TAVRIN_HOST_TEXT = "Tavrin host is not available.";
inline constexpr std::string_view INVALID_RECEIPT_PREFIX = "Invalid Tavrin completion receipt: ";
inline constexpr std::string_view JOB_ID_REQUIRED_TEXT = "jobId is required.";
inline constexpr std::uint64_t WINDOW_REPLY_TIMEOUT_MS = 30'000;

struct RouteContext {
  const app_shell::AppHandle& app;
  PeerController& controller;
  const std::string& base_url;
  http::Connection& connection;
  const http::HttpRequest& request;
};

platform::Result<void> run_route(http::PeerRoute route, RouteContext& context);

}  // namespace peer::routes
