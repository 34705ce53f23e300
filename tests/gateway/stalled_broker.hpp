#pragma once

// A WebSocket server on 127.0.0.1 that runs a short script on each
// connection (its first reads and writes) and then reads nothing more: what
// a broker that stopped taking frames looks like to the gateway. Whatever
// the client writes after that backs up in the socket buffers. Each
// connection holds a thread of its own, ended when the server goes.

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace gateway_test {

class StalledBroker {
 public:
  using Ws = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
  using Script = std::function<void(Ws&)>;

  explicit StalledBroker(Script script) : script_(std::move(script)) {
    namespace net = boost::asio;
    const net::ip::tcp::endpoint endpoint(net::ip::address_v4::loopback(), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.set_option(net::ip::tcp::acceptor::reuse_address(true));
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    accepting_ = std::thread([this] { accept_loop(); });
  }

  ~StalledBroker() {
    {
      // A script may still be in a blocking read or write: shutting the
      // sockets down ends it. A connection takes its descriptor out of fds_
      // before it closes it, so none here has been reused.
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    // A connection to ourselves wakes the blocking accept; it sees stopping.
    {
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket poke(io);
      boost::system::error_code ignored;
      poke.connect({boost::asio::ip::address_v4::loopback(), port_}, ignored);
    }
    accepting_.join();
    for (std::thread& connection : connections_) connection.join();
  }

  StalledBroker(const StalledBroker&) = delete;
  StalledBroker& operator=(const StalledBroker&) = delete;

  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/relay"; }

  // Waits until `count` connections have run their script.
  bool wait_scripted(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return scripted_ >= count; });
  }

  // Ends every connection now, as a broker that went away would: the
  // client's frames left unread make the close a reset, which fails a write
  // that waits for room.
  void drop_all() {
    {
      std::lock_guard lock(mutex_);
      dropping_ = true;
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
  }

 private:
  void accept_loop() {
    for (;;) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (ec) continue;
      fds_.push_back(socket.native_handle());
      connections_.emplace_back([this, socket = std::move(socket)]() mutable { serve(std::move(socket)); });
    }
  }

  void serve(boost::asio::ip::tcp::socket socket) {
    const int fd = socket.native_handle();
    Ws ws(std::move(socket));
    bool ran = false;
    try {
      ws.accept();
      script_(ws);
      ran = true;
    } catch (...) {
    }
    std::unique_lock lock(mutex_);
    if (ran) ++scripted_;
    cv_.notify_all();
    // From here on nothing is read; the socket stays open until the end.
    cv_.wait(lock, [&] { return stopping_ || dropping_; });
    std::erase(fds_, fd);
  }

  Script script_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  unsigned short port_ = 0;
  std::thread accepting_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool dropping_ = false;
  std::size_t scripted_ = 0;
  std::vector<int> fds_;
  std::vector<std::thread> connections_;
};

}  // namespace gateway_test
