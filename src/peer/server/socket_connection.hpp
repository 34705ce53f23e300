#pragma once

// One accepted TCP connection of the peer server. Its request, head and
// body together, must arrive before one deadline set at accept: a limit per
// read would let a client that sends a byte now and then hold its task for
// good.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <memory>

#include "peer/http/connection.hpp"

namespace peer::server {

// After a refusal the client may still be sending the rest of what was
// refused; that much is read and dropped so that closing does not reset the
// connection before the client has read the refusal.
inline constexpr std::chrono::milliseconds REFUSAL_DRAIN_LIMIT{1'000};
inline constexpr std::size_t REFUSAL_DRAIN_BYTES = 16 * 1024 * 1024;

class SocketConnection final : public http::Connection {
 public:
  SocketConnection(std::shared_ptr<boost::asio::io_context> io, boost::asio::ip::tcp::socket socket,
                   std::chrono::steady_clock::time_point request_deadline);
  ~SocketConnection() override;

  platform::Result<std::size_t> read_some(char* buffer, std::size_t capacity) override;
  platform::Result<void> write_all(std::string_view bytes) override;
  bool client_gone() override;
  void finish_refusal() override;

 private:
  // The sockets were made on the accept loop's context, which must outlive
  // them even after the loop stopped.
  std::shared_ptr<boost::asio::io_context> io_;
  boost::asio::ip::tcp::socket socket_;
  std::chrono::steady_clock::time_point request_deadline_;
};

}  // namespace peer::server
