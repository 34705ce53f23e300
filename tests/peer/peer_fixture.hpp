#pragma once

// A peer server on 127.0.0.1 over a recording application, and a raw-socket
// client that sends exactly the bytes a test gives (whole, in pieces, or
// stopping early) and reads whatever comes back until the server closes.

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "chat_lanes/lane_state.hpp"
#include "host_chat_turn/turn_commands.hpp"
#include "peer/controller.hpp"
#include "peer/peer_commands.hpp"
#include "peer/server/peer_server.hpp"
#include "support/parsed_json.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"

namespace peer_test {

inline constexpr std::string_view TOKEN = "0f8e2a6c-3b1d-4e5f-9a7b-1c2d3e4f5a6b";

// Ports of their own, so that this executable never meets a desktop that
// runs on the shipped range while the tests run.
inline constexpr peer::server::PortRange TEST_PORTS{27834, 27850};

inline std::shared_ptr<const app_shell::CommandTable> peer_command_table() {
  auto table = std::make_shared<app_shell::CommandTable>();
  if (!peer::register_peer_commands(*table)) throw std::runtime_error("peer commands did not register");
  return table;
}

// What a client got back: the raw bytes, split into head and body.
struct RawReply {
  std::string bytes;

  std::string head() const { return bytes.substr(0, bytes.find("\r\n\r\n")); }
  std::string body() const {
    const auto end = bytes.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : bytes.substr(end + 4);
  }
  int status() const {
    if (bytes.size() < 12 || !bytes.starts_with("HTTP/1.1 ")) return 0;
    return std::stoi(bytes.substr(9, 3));
  }
};

class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(io_) {
    socket_.connect({boost::asio::ip::address_v4::loopback(), port});
    // A test guard: a server that never answers fails the test, it does not hang it.
    timeval guard{10, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  }

  void send(std::string_view bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size())); }
  void send_in_pieces(std::string_view bytes, std::size_t piece) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      send(bytes.substr(at, piece));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  int fd() { return socket_.native_handle(); }
  void close_sending() { socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send); }
  void close() { socket_.close(); }

  // Reads until the server closes (or the guard runs out).
  RawReply read_all() {
    RawReply reply;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::recv(socket_.native_handle(), buffer, sizeof buffer, 0);
      if (got <= 0) break;
      reply.bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return reply;
  }

  // Reads until `count` bytes have come or the guard runs out.
  std::string read_exactly(std::size_t count) {
    std::string out;
    char buffer[4096];
    while (out.size() < count) {
      const ssize_t got = ::recv(socket_.native_handle(), buffer, std::min(sizeof buffer, count - out.size()), 0);
      if (got <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
};

inline std::string request(std::string_view method, std::string_view target, std::string_view body = "",
                           bool with_token = true) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (with_token) out += "Authorization: Bearer " + std::string(TOKEN) + "\r\n";
  if (!body.empty()) out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

// The application's state as far as the peer routes read it, a listener on
// the test range and the accept loop on a thread of its own.
struct PeerServerFixture {
  support::TempHome home{"peer"};
  support::RecordingApp app = support::RecordingApp::start(peer_command_table());
  std::shared_ptr<peer::PeerController> controller = std::make_shared<peer::PeerController>();
  std::shared_ptr<peer::ShutdownSignal> shutdown = std::make_shared<peer::ShutdownSignal>();
  std::uint16_t port = 0;
  std::thread loop;
  peer::server::PeerHttpConfig config;

  explicit PeerServerFixture(std::chrono::milliseconds request_deadline = peer::server::REQUEST_DEADLINE,
                             std::size_t max_open_connections = peer::server::MAX_OPEN_CONNECTIONS,
                             std::chrono::milliseconds head_deadline = peer::server::HEAD_DEADLINE,
                             std::size_t max_waiting_connections = peer::server::MAX_WAITING_CONNECTIONS) {
    auto lanes = chat_lanes::manage_chat_lane_state(*app.state);
    lanes->attach_app(app.handle());
    host_chat_turn::manage_provider_seat(*app.state);
    host_chat_turn::manage_turn_bus(*app.state);
    app.state->manage(controller);
    auto listener = peer::server::bind_peer_listener(TEST_PORTS);
    if (!listener) throw std::runtime_error(listener.error());
    port = peer::server::listener_port(**listener);
    config = {.token = std::string(TOKEN),
              .base_url = "http://127.0.0.1:" + std::to_string(port),
              .port = port,
              .request_deadline = request_deadline,
              .head_deadline = head_deadline,
              .max_open_connections = max_open_connections,
              .max_waiting_connections = max_waiting_connections};
    loop = std::thread([this, listener = *listener] {
      peer::server::run_peer_http_server(listener, app.handle(), controller, config, shutdown);
    });
  }
  ~PeerServerFixture() {
    shutdown->send(true);
    loop.join();
  }

  RawReply exchange(std::string_view bytes) {
    RawClient client(port);
    client.send(bytes);
    return client.read_all();
  }
};

}  // namespace peer_test
