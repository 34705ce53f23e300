#include "peer/server/peer_server.hpp"

#include <poll.h>
#include <cerrno>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <iostream>
#include <optional>
#include <thread>

#include "app_shell/managed_state.hpp"
#include "peer/http/reply.hpp"
#include "peer/http/routes.hpp"
#include "peer/routes/route_handlers.hpp"
#include "peer/server/session_file.hpp"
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

class AsioConnection final : public http::Connection {
 public:
  AsioConnection(std::shared_ptr<asio::io_context> io, tcp::socket socket, std::chrono::milliseconds read_timeout)
      : io_(std::move(io)), socket_(std::move(socket)), read_timeout_(read_timeout) {}
  ~AsioConnection() override {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  platform::Result<std::size_t> read_some(char* buffer, std::size_t capacity) override {
    pollfd watch{};
    watch.fd = socket_.native_handle();
    watch.events = POLLIN;
    int ready = 0;
    do {
      ready = ::poll(&watch, 1, static_cast<int>(read_timeout_.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return platform::fail(std::string(READ_TIMED_OUT_TEXT));
    if (ready < 0) return platform::fail(platform::fs::os_text(errno));
    boost::system::error_code error;
    const std::size_t got = socket_.read_some(asio::buffer(buffer, capacity), error);
    if (error == asio::error::eof) return 0;
    if (error) return platform::fail(error.message());
    return got;
  }

  platform::Result<void> write_all(std::string_view bytes) override {
    boost::system::error_code error;
    const std::size_t wrote = asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), error);
    if (error) return platform::fail(error.message());
    if (wrote != bytes.size()) return platform::fail(std::string(http::WRITE_ZERO_TEXT));
    return {};
  }

  bool client_gone() override {
    pollfd watch{};
    watch.fd = socket_.native_handle();
    watch.events = POLLIN | POLLRDHUP;
    if (::poll(&watch, 1, 0) <= 0) return false;
    return (watch.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }

 private:
  // The sockets were made on the accept loop's context, which must outlive
  // them even after the loop stopped.
  std::shared_ptr<asio::io_context> io_;
  tcp::socket socket_;
  std::chrono::milliseconds read_timeout_;
};

void log_line(std::string_view what, std::string_view detail) {
  std::cerr << LOG_TAG << ' ' << what << detail << '\n';
}

// Keeps accepting until the socket is closed by the shutdown waker.
struct AcceptLoop : std::enable_shared_from_this<AcceptLoop> {
  std::shared_ptr<PeerListener> listener;
  std::optional<app_shell::AppHandle> app;
  std::shared_ptr<PeerController> controller;
  PeerHttpConfig config;
  std::shared_ptr<ShutdownSignal> shutdown;

  void accept_next() {
    listener->acceptor->async_accept([self = shared_from_this()](boost::system::error_code error, tcp::socket socket) {
      if (!self->listener->acceptor->is_open()) return;
      if (error) {
        if (error == asio::error::operation_aborted) return;
        log_line("accept error: ", error.message());
      } else {
        self->serve(std::move(socket));
      }
      self->accept_next();
    });
  }

  void serve(tcp::socket socket) {
    auto connection = std::make_shared<AsioConnection>(listener->io, std::move(socket), config.read_timeout);
    auto spawned = platform::runtime::spawn(
        "peer-connection", [connection, app = *app, controller = controller, config = config]() {
          if (auto served = handle_connection(*connection, app, *controller, config); !served) {
            log_line("connection error: ", served.error());
          }
        });
    if (!spawned) log_line("connection error: ", spawned.error());
  }
};

}  // namespace

std::string bind_failed_text(PortRange range) {
  return "Could not bind Virelo chat peer on 127.0.0.1:" + std::to_string(range.first) + "-" +
         std::to_string(range.last) + ".";
}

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

platform::Result<void> handle_connection(http::Connection& connection, const app_shell::AppHandle& app,
                                         PeerController& controller, const PeerHttpConfig& config) {
  const http::HttpRequest request = VV_TRY(http::read_http_request(connection.reader()));
  const http::WriteAll write = connection.writer();
  if (request.method == "OPTIONS") return http::write_response(write, 204, "text/plain", "");
  if (!http::authorize(request, config.token)) {
    return http::write_json(write, 401, http::error_body(http::UNAUTHORIZED_TEXT));
  }
  const http::PeerRoute route = http::classify_peer_route(request.method, http::path_without_query(request.path));
  routes::RouteContext context{app, controller, config.base_url, connection, request};
  return routes::run_route(route, context);
}

void run_peer_http_server(std::shared_ptr<PeerListener> listener, const app_shell::AppHandle& app,
                          std::shared_ptr<PeerController> controller, PeerHttpConfig config,
                          std::shared_ptr<ShutdownSignal> shutdown) {
  auto loop = std::make_shared<AcceptLoop>();
  loop->listener = listener;
  loop->app = app;
  loop->controller = std::move(controller);
  loop->config = std::move(config);
  loop->shutdown = shutdown;
  std::weak_ptr<PeerListener> weak = listener;
  shutdown->set_waker([weak] {
    auto live = weak.lock();
    if (!live) return;
    asio::post(*live->io, [live] {
      boost::system::error_code ignored;
      if (live->acceptor) live->acceptor->close(ignored);
    });
  });
  // A shutdown sent before the waker was set is seen here.
  if (shutdown->value()) return;
  loop->accept_next();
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
      VV_TRY(write_peer_session_file(listener->port, token, base_url));
      controller->remember_session_token(token);
      // Exit may have come while the file was written; it found no token.
      if (shutdown->value()) {
        remove_own_session_file(token);
        return base_url;
      }
      log_line("listening on ", base_url);
      run_peer_http_server(listener, app, controller, PeerHttpConfig{token, base_url, REQUEST_READ_TIMEOUT}, shutdown);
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
  if (auto token = controller->session_token()) remove_own_session_file(*token);
}

}  // namespace peer::server
