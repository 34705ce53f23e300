#pragma once

// The peer server's life: init_peer registers the controller and starts the
// server task (bind a loopback port of the range, mint the token, write the
// session file, accept); shutdown_peer stops accepting and removes the
// session file while it is still ours. Each connection is served on a task
// of its own, one request each.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app_shell/app_handle.hpp"
#include "peer/controller.hpp"
#include "peer/http/connection.hpp"
#include "platform/result.hpp"

namespace peer::server {

inline constexpr std::uint16_t FIRST_PORT = 17834;
inline constexpr std::uint16_t LAST_PORT = 17850;
inline constexpr std::string_view LOG_TAG = "[virelo-peer]";

struct PortRange {
  std::uint16_t first = FIRST_PORT;
  std::uint16_t last = LAST_PORT;
};

// How long a connection may take to send its request. Without a limit, a
// client that connects and says nothing would hold a task for good.
inline constexpr std::chrono::milliseconds REQUEST_READ_TIMEOUT{60'000};
inline constexpr std::string_view READ_TIMED_OUT_TEXT = "Timed out reading the HTTP request.";

struct PeerHttpConfig {
  std::string token;
  std::string base_url;
  std::chrono::milliseconds read_timeout = REQUEST_READ_TIMEOUT;
};

// "Could not bind Virelo chat peer on 127.0.0.1:{first}-{last}."
std::string bind_failed_text(PortRange range);

// A listening socket on 127.0.0.1 and its port.
class PeerListener;

// The first port of the range that binds, or bind_failed_text.
platform::Result<std::shared_ptr<PeerListener>> bind_peer_listener(PortRange range = {});
std::uint16_t listener_port(const PeerListener& listener);

// Serves one connection: reads the request, answers it, closes. An error
// means no (whole) reply was written.
platform::Result<void> handle_connection(http::Connection& connection, const app_shell::AppHandle& app,
                                         PeerController& controller, const PeerHttpConfig& config);

// Accepts until the controller's shutdown signal reads true; each
// connection gets a task of its own.
void run_peer_http_server(std::shared_ptr<PeerListener> listener, const app_shell::AppHandle& app,
                          std::shared_ptr<PeerController> controller, PeerHttpConfig config,
                          std::shared_ptr<ShutdownSignal> shutdown);

struct PeerOptions {
  PortRange ports;
};

// Never fails: a server that cannot start says why on standard error and
// the program goes on without it.
platform::Result<void> init_peer(const app_shell::AppHandle& app, PeerOptions options = {});
void shutdown_peer(const app_shell::AppHandle& app);

}  // namespace peer::server
