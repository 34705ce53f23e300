#pragma once

// The peer server's life: init_peer registers the controller and starts the
// server task (bind a loopback port of the range, mint the token, write the
// session file, accept); shutdown_peer stops accepting and removes the
// session file while it is still ours (or gives it back to the desktop it
// replaced, when that one still runs). Each connection is served on a task
// of its own, one request each.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// How long a connection may take to send its whole request, head and body,
// and its head alone. Our clients send theirs at once over loopback; without
// a deadline, a client that trickles a byte now and then would hold a task
// for good, and one that sends nothing would hold its place meanwhile.
inline constexpr std::chrono::milliseconds REQUEST_DEADLINE{10'000};
inline constexpr std::chrono::milliseconds HEAD_DEADLINE{2'000};
inline constexpr std::string_view READ_TIMED_OUT_TEXT = "Timed out reading the HTTP request.";

// Each connection has a task (a thread) of its own. Requests that carry the
// token have this many places (event streams count too, and last); past
// them a request is answered 503 and closed, so that one client cannot take
// the process's threads.
inline constexpr std::size_t MAX_OPEN_CONNECTIONS = 64;
// Connections that have not sent their head have a room of their own; when
// it is full, the one that waited longest with nothing sent is closed (503)
// to let the new one in, so that idle connections cannot keep out a request
// that carries the token.
inline constexpr std::size_t MAX_WAITING_CONNECTIONS = 128;
inline constexpr std::string_view TOO_MANY_CONNECTIONS_TEXT = "Too many connections to the peer server.";

// Out of file descriptors, accepting again at once fails at once: the loop
// waits this long between tries, and says so once a minute at most.
inline constexpr std::chrono::milliseconds ACCEPT_BACKOFF{100};
inline constexpr std::chrono::seconds ACCEPT_SHORTAGE_LOG_QUIET{60};

struct PeerHttpConfig {
  std::string token;
  std::string base_url;
  std::uint16_t port = 0;
  std::chrono::milliseconds request_deadline = REQUEST_DEADLINE;
  std::chrono::milliseconds head_deadline = HEAD_DEADLINE;
  std::size_t max_open_connections = MAX_OPEN_CONNECTIONS;
  std::size_t max_waiting_connections = MAX_WAITING_CONNECTIONS;
};

// A listening socket on 127.0.0.1 and its port.
class PeerListener;

// The first port of the range that binds, or bind_failed_text.
// In this header, with the two below, so that tests and the benchmark run a
// server without a session file.
platform::Result<std::shared_ptr<PeerListener>> bind_peer_listener(PortRange range = {});
std::uint16_t listener_port(const PeerListener& listener);

// Accepts until the controller's shutdown signal reads true; each
// connection gets a task of its own, as many at once as its room allows.
// `every_period`, when given, runs on the loop's thread every
// SESSION_FILE_CHECK_PERIOD (the desktop keeps its session file with it).
void run_peer_http_server(std::shared_ptr<PeerListener> listener, const app_shell::AppHandle& app,
                          std::shared_ptr<PeerController> controller, PeerHttpConfig config,
                          std::shared_ptr<ShutdownSignal> shutdown, std::function<void()> every_period = {});

struct PeerOptions {
  PortRange ports;
};

// Never fails: a server that cannot start says why on standard error and
// the program goes on without it.
platform::Result<void> init_peer(const app_shell::AppHandle& app, PeerOptions options = {});
void shutdown_peer(const app_shell::AppHandle& app);

}  // namespace peer::server
