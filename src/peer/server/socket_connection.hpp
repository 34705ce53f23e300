#pragma once

// One accepted TCP connection of the peer server. Its head must arrive
// before a short deadline and its whole request, head and body together,
// before a longer one, both set at accept: a limit per read would let a
// client that sends a byte now and then hold its task for good. The accept
// loop may take back the place of a connection still waiting for its head
// (make_room), from another thread; the read that waits then ends.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>

#include "peer/http/connection.hpp"

namespace peer::server {

// After a refusal the client may still be sending the rest of what was
// refused; that much is read and dropped so that closing does not reset the
// connection before the client has read the refusal.
inline constexpr std::chrono::milliseconds REFUSAL_DRAIN_LIMIT{1'000};
inline constexpr std::size_t REFUSAL_DRAIN_BYTES = 16 * 1024 * 1024;

// The read error of a connection whose place was given to a newer one.
inline constexpr std::string_view ROOM_TAKEN_TEXT = "The connection's place was given to a newer one.";

class SocketConnection final : public http::Connection {
 public:
  SocketConnection(std::shared_ptr<boost::asio::io_context> io, boost::asio::ip::tcp::socket socket,
                   std::chrono::steady_clock::time_point head_deadline,
                   std::chrono::steady_clock::time_point request_deadline);
  ~SocketConnection() override;

  // From here on only the request deadline applies.
  void head_received() { head_received_ = true; }
  // Ends a wait for the head at once (ROOM_TAKEN_TEXT); safe from any thread.
  void make_room();
  bool room_taken() const { return room_taken_; }
  // Whether any byte has come from the client yet.
  bool heard_from() const { return heard_from_; }
  // Bytes have come that no read has taken yet.
  bool has_unread_bytes();
  void send_without_waiting(std::string_view bytes) override;

  platform::Result<std::size_t> read_some(char* buffer, std::size_t capacity) override;
  platform::Result<void> write_all(std::string_view bytes) override;
  platform::Result<void> write_all_unless(std::string_view bytes,
                                          const platform::runtime::CancellationToken& stop) override;
  bool client_gone() override;
  void finish_refusal() override;

 private:
  // The sockets were made on the accept loop's context, which must outlive
  // them even after the loop stopped.
  std::shared_ptr<boost::asio::io_context> io_;
  boost::asio::ip::tcp::socket socket_;
  std::chrono::steady_clock::time_point head_deadline_;
  std::chrono::steady_clock::time_point request_deadline_;
  std::atomic<bool> head_received_{false};
  std::atomic<bool> room_taken_{false};
  std::atomic<bool> heard_from_{false};
};

}  // namespace peer::server
