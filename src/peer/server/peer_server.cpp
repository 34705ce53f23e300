#include "peer/server/peer_server.hpp"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "app_shell/managed_state.hpp"
#include "peer/http/host_check.hpp"
#include "peer/http/reply.hpp"
#include "peer/http/routes.hpp"
#include "peer/routes/route_handlers.hpp"
#include "peer/server/connection_door.hpp"
#include "peer/server/session_file.hpp"
#include "peer/server/socket_connection.hpp"
#include "platform/fs/fs.hpp"
#include "platform/ids/ids.hpp"
#include "platform/runtime/spawn.hpp"

namespace peer::server {

namespace asio = boost::asio;
using asio::ip::tcp;

class PeerListener {
 public:
  std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>();
  std::optional<tcp::acceptor> acceptor;
  std::uint16_t port = 0;
};

namespace {

void log_line(std::string_view what, std::string_view detail) {
  std::cerr << LOG_TAG << ' ' << what << detail << '\n';
}

bool is_descriptor_shortage(const boost::system::error_code& error) {
  return error == asio::error::no_descriptors || error == boost::system::errc::too_many_files_open_in_system ||
         error == asio::error::no_buffer_space || error == asio::error::no_memory;
}

std::string busy_reply() {
  return http::format_response(503, http::JSON_CONTENT_TYPE,
                               platform::dump_compact(http::error_body(TOO_MANY_CONNECTIONS_TEXT)));
}

platform::Result<void> handle_connection(SocketConnection& connection, ConnectionDoor& door,
                                         const app_shell::AppHandle& app, PeerController& controller,
                                         const PeerHttpConfig& config);

// Keeps accepting until the socket is closed by the shutdown waker.
struct AcceptLoop : std::enable_shared_from_this<AcceptLoop> {
  std::shared_ptr<PeerListener> listener;
  std::optional<app_shell::AppHandle> app;
  std::shared_ptr<PeerController> controller;
  PeerHttpConfig config;
  std::shared_ptr<ShutdownSignal> shutdown;
  std::shared_ptr<ConnectionDoor> door;
  std::optional<asio::steady_timer> backoff;
  std::function<void()> tick;
  std::optional<asio::steady_timer> ticker;
  std::optional<std::chrono::steady_clock::time_point> shortage_logged_at;

  void accept_next() {
    listener->acceptor->async_accept([self = shared_from_this()](boost::system::error_code error, tcp::socket socket) {
      if (!self->listener->acceptor->is_open()) return;
      if (error) {
        if (error == asio::error::operation_aborted) return;
        if (is_descriptor_shortage(error)) return self->back_off(error);
        log_line("accept error: ", error.message());
      } else {
        self->serve(std::move(socket));
      }
      self->accept_next();
    });
  }

  void tick_next() {
    ticker->expires_after(SESSION_FILE_CHECK_PERIOD);
    ticker->async_wait([self = shared_from_this()](boost::system::error_code error) {
      if (error || !self->listener->acceptor->is_open()) return;
      self->tick();
      self->tick_next();
    });
  }

  // The waiting connection stays in the backlog until a descriptor is free.
  void back_off(const boost::system::error_code& error) {
    const auto now = std::chrono::steady_clock::now();
    if (!shortage_logged_at || now - *shortage_logged_at >= ACCEPT_SHORTAGE_LOG_QUIET) {
      shortage_logged_at = now;
      log_line("accept error: ", error.message());
    }
    if (!backoff) backoff.emplace(*listener->io);
    backoff->expires_after(ACCEPT_BACKOFF);
    backoff->async_wait([self = shared_from_this()](boost::system::error_code) {
      if (self->listener->acceptor->is_open()) self->accept_next();
    });
  }

  void serve(tcp::socket socket) {
    if (!door) {
      door = std::make_shared<ConnectionDoor>(
          DoorLimits{.waiting = config.max_waiting_connections, .served = config.max_open_connections});
    }
    const auto now = std::chrono::steady_clock::now();
    auto connection = std::make_shared<SocketConnection>(listener->io, std::move(socket), now + config.head_deadline,
                                                         now + config.request_deadline);
    if (!door->admit(connection)) {
      connection->send_without_waiting(busy_reply());
      return;
    }
    const SocketConnection* id = connection.get();
    auto spawned = platform::runtime::spawn(
        "peer-connection", [connection, door = door, app = *app, controller = controller, config = config]() mutable {
          if (auto served = handle_connection(*connection, *door, app, *controller, config); !served) {
            log_line("connection error: ", served.error());
          }
          // The socket closes before the place is given back.
          const SocketConnection* id = connection.get();
          connection.reset();
          door->leave(id);
        });
    if (!spawned) {
      door->leave(id);
      log_line("connection error: ", spawned.error());
    }
  }
};

// "Could not bind Virelo chat peer on 127.0.0.1:{first}-{last}."
std::string bind_failed_text(PortRange range) {
  return "Could not bind Virelo chat peer on 127.0.0.1:" + std::to_string(range.first) + "-" +
         std::to_string(range.last) + ".";
}

}  // namespace

platform::Result<std::shared_ptr<PeerListener>> bind_peer_listener(PortRange range) {
  for (std::uint32_t port = range.first; port <= range.last; ++port) {
    auto listener = std::make_shared<PeerListener>();
    boost::system::error_code error;
    tcp::acceptor acceptor(*listener->io);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port));
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) continue;
    listener->acceptor.emplace(std::move(acceptor));
    listener->port = static_cast<std::uint16_t>(port);
    return listener;
  }
  return platform::fail(bind_failed_text(range));
}

std::uint16_t listener_port(const PeerListener& listener) { return listener.port; }

namespace {

// Whether a request is answered on its head alone: a foreign name, a
// preflight or a missing token. Such a request's body is never read.
bool answered_on_head(const http::HttpRequest& head, const PeerHttpConfig& config) {
  return !http::host_names_this_server(head, config.port) || head.method == "OPTIONS" ||
         !http::authorize(head, config.token);
}

// Serves one connection: reads the request, answers it, closes. An error
// means no (whole) reply was written.
platform::Result<void> handle_connection(SocketConnection& connection, ConnectionDoor& door,
                                         const app_shell::AppHandle& app, PeerController& controller,
                                         const PeerHttpConfig& config) {
  const http::WriteAll write = connection.writer();
  bool room_kept = true;
  bool served = false;
  auto read = http::read_http_request(connection.reader(), [&](const http::HttpRequest& head) {
    connection.head_received();
    room_kept = door.head_came(&connection);
    if (!room_kept || answered_on_head(head, config)) return false;
    served = door.serve(&connection);
    return served;
  });
  if (!room_kept || (!read && connection.room_taken())) {
    // A newer connection has its place; that is no fault of this server.
    connection.send_without_waiting(busy_reply());
    return {};
  }
  if (!read) {
    const auto status = http::refusal_status_of(read.error());
    if (!status) return platform::fail(read.error());
    VV_TRY(http::write_json(write, *status, http::error_body(read.error())));
    connection.finish_refusal();
    return {};
  }
  const http::HttpRequest& request = *read;
  if (answered_on_head(request, config)) {
    if (!http::host_names_this_server(request, config.port)) {
      VV_TRY(http::write_json(write, http::FOREIGN_HOST_STATUS, http::error_body(http::FOREIGN_HOST_TEXT)));
    } else if (request.method == "OPTIONS") {
      VV_TRY(http::write_response(write, 204, "text/plain", ""));
    } else {
      VV_TRY(http::write_json(write, 401, http::error_body(http::UNAUTHORIZED_TEXT)));
    }
    // The body it claimed was never read: taken and dropped, so that the
    // close does not reset the connection before the client has the reply.
    if (http::content_length_of(request).value_or(0) > 0) connection.finish_refusal();
    return {};
  }
  if (!served) {
    VV_TRY(http::write_json(write, 503, http::error_body(TOO_MANY_CONNECTIONS_TEXT)));
    if (http::content_length_of(request).value_or(0) > 0) connection.finish_refusal();
    return {};
  }
  const http::PeerRoute route = http::classify_peer_route(request.method, http::path_without_query(request.path));
  routes::RouteContext context{app, controller, config.base_url, connection, request};
  return routes::run_route(route, context);
}

}  // namespace

void run_peer_http_server(std::shared_ptr<PeerListener> listener, const app_shell::AppHandle& app,
                          std::shared_ptr<PeerController> controller, PeerHttpConfig config,
                          std::shared_ptr<ShutdownSignal> shutdown, std::function<void()> every_period) {
  auto loop = std::make_shared<AcceptLoop>();
  loop->tick = std::move(every_period);
  if (loop->tick) loop->ticker.emplace(*listener->io);
  loop->listener = listener;
  loop->app = app;
  loop->controller = std::move(controller);
  loop->config = std::move(config);
  loop->shutdown = shutdown;
  std::weak_ptr<PeerListener> weak = listener;
  std::weak_ptr<AcceptLoop> weak_loop = loop;
  // The posted close holds the listener weakly: a shutdown that lands after
  // the loop has already returned leaves it queued on a context nobody runs,
  // and a strong hold there would keep the listener and its context alive
  // for good.
  shutdown->set_waker([weak, weak_loop] {
    auto live = weak.lock();
    if (!live) return;
    asio::post(*live->io, [weak, weak_loop] {
      auto listening = weak.lock();
      if (!listening) return;
      boost::system::error_code ignored;
      if (listening->acceptor) listening->acceptor->close(ignored);
      if (auto running = weak_loop.lock(); running && running->ticker) running->ticker->cancel();
    });
  });
  // A shutdown sent before the waker was set is seen here.
  if (shutdown->value()) return;
  loop->accept_next();
  if (loop->ticker) loop->tick_next();
  listener->io->run();
}

platform::Result<void> init_peer(const app_shell::AppHandle& app, PeerOptions options) {
  auto controller = std::make_shared<PeerController>();
  auto shutdown = std::make_shared<ShutdownSignal>();
  if (auto slot = controller->shutdown_sender().lock()) **slot = shutdown;
  app.state().manage(controller);
  controller = app.get<PeerController>();
  auto spawned = platform::runtime::spawn("peer-server", [app, controller, shutdown, options]() {
    auto started = [&]() -> platform::Result<std::string> {
      auto listener = VV_TRY(bind_peer_listener(options.ports));
      const std::string token = platform::ids::new_uuid_v4();
      const std::string base_url = "http://127.0.0.1:" + std::to_string(listener->port);
      const std::uint16_t port = listener->port;
      {
        auto closed = controller->session_file_closed().lock();
        if (!closed) return platform::fail(closed.error());
        // Exit came first: this run writes no file.
        if (**closed) return base_url;
        // Another desktop of this home that runs on: exit gives it its file
        // back.
        controller->remember_replaced_session(live_session_text());
        VV_TRY(write_peer_session_file(port, token, base_url));
        controller->remember_session_token(token);
      }
      log_line("listening on ", base_url);
      // While this desktop runs, the file names a live desktop: another one
      // that ended or crashed since may have taken it away.
      auto keep = [controller, port, token, base_url] {
        auto closed = controller->session_file_closed().lock();
        if (closed && !**closed) (void)keep_session_file(port, token, base_url);
      };
      run_peer_http_server(listener, app, controller, PeerHttpConfig{.token = token, .base_url = base_url, .port = port},
                           shutdown, keep);
      return base_url;
    }();
    if (!started) log_line("failed to start: ", started.error());
  });
  if (!spawned) log_line("failed to start: ", spawned.error());
  return {};
}

void shutdown_peer(const app_shell::AppHandle& app) {
  auto controller = app.get<PeerController>();
  if (!controller) return;
  if (auto slot = controller->shutdown_sender().lock()) {
    if (**slot) (**slot)->send(true);
  }
  auto closed = controller->session_file_closed().lock();
  if (closed) **closed = true;
  if (auto token = controller->session_token()) remove_own_session_file(*token, controller->replaced_session());
}

}  // namespace peer::server
