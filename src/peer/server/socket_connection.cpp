/*
 * Reads and writes one client socket, using poll to wait so that a wait can be bounded or cut
 * short. Reads wait until the head or the request deadline, and make_room ends such a wait from
 * another thread by setting a flag and shutting the receiving side. write_all blocks until the
 * bytes are handed over, while write_all_unless sends what fits and then waits for room or a stop.
 * After a refusal, finish_refusal shuts the sending side and drains what the client still sends,
 * before the destructor closes the socket.
 */
#include "peer/server/socket_connection.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/write.hpp>

#include <cerrno>

#include "peer/server/peer_server.hpp"
#include "platform/fs/fs.hpp"
#include "platform/process/fd.hpp"

namespace peer::server {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds left until `deadline`, rounded up so that a wait never ends
// just before it; 0 once it has passed.
int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  // The cap, about 12 days, keeps the count inside an int; wait_readable polls again when the
  // deadline lies further off.
  return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30));
}

// 1: readable, 0: the deadline passed, -1: error (errno set).
int wait_readable(int fd, Clock::time_point deadline) {
  while (true) {
    pollfd watch{};
    watch.fd = fd;
    watch.events = POLLIN;
    // The time left is worked out afresh on each turn, so interrupting signals do not stretch the
    // wait.
    const int ready = ::poll(&watch, 1, millis_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && Clock::now() < deadline) continue;
    return ready;
  }
}

}  // namespace

// The head deadline is capped at the request's: 10 s for the head and 5 s for the request give 5 s
// for both.
SocketConnection::SocketConnection(std::shared_ptr<asio::io_context> io, tcp::socket socket,
                                   Clock::time_point head_deadline, Clock::time_point request_deadline)
    : io_(std::move(io)),
      socket_(std::move(socket)),
      head_deadline_(std::min(head_deadline, request_deadline)),
      request_deadline_(request_deadline) {}

SocketConnection::~SocketConnection() {
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

void SocketConnection::make_room() {
  // Set before the shutdown, so that a read woken by it already finds the flag.
  room_taken_ = true;
  // The descriptor stays open (its owner closes it), so no other socket can
  // take its number meanwhile; a wait on it wakes as at the client's end.
  ::shutdown(socket_.native_handle(), SHUT_RD);
}

bool SocketConnection::has_unread_bytes() {
  pollfd watch{};
  watch.fd = socket_.native_handle();
  watch.events = POLLIN;
  return ::poll(&watch, 1, 0) > 0 && (watch.revents & POLLIN) != 0;
}

void SocketConnection::send_without_waiting(std::string_view bytes) {
  (void)::send(socket_.native_handle(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

platform::Result<std::size_t> SocketConnection::read_some(char* buffer, std::size_t capacity) {
  if (room_taken_) return platform::fail(std::string(ROOM_TAKEN_TEXT));
  const int ready = wait_readable(socket_.native_handle(), head_received_ ? request_deadline_ : head_deadline_);
  // Asked again before `ready` is looked at: after make_room the socket polls as readable, and the
  // read below would return 0 as at the client's end.
  if (room_taken_) return platform::fail(std::string(ROOM_TAKEN_TEXT));
  if (ready == 0) return platform::fail(std::string(READ_TIMED_OUT_TEXT));
  if (ready < 0) return platform::fail(platform::fs::os_text(errno));
  boost::system::error_code error;
  const std::size_t got = socket_.read_some(asio::buffer(buffer, capacity), error);
  if (error == asio::error::eof) return 0;
  if (error) return platform::fail(error.message());
  if (got > 0) heard_from_ = true;
  return got;
}

platform::Result<void> SocketConnection::write_all(std::string_view bytes) {
  boost::system::error_code error;
  const std::size_t wrote = asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), error);
  if (error) return platform::fail(error.message());
  if (wrote != bytes.size()) return platform::fail(std::string(http::WRITE_ZERO_TEXT));
  return {};
}

platform::Result<void> SocketConnection::write_all_unless(std::string_view bytes,
                                                          const platform::runtime::CancellationToken& stop) {
  // The wait for room watches the stop's wake as well as the socket.
  auto wake = platform::process::make_wake_fd();
  if (!wake) return platform::fail(wake.error());
  // Declared after `wake`, so it is destroyed first, while the descriptor its callback uses is
  // still open.
  const platform::runtime::CancelRegistration woken =
      stop.on_cancel([fd = wake->get()] { platform::process::poke_wake_fd(fd); });
  const int fd = socket_.native_handle();
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      return platform::fail(sent == 0 ? std::string(http::WRITE_ZERO_TEXT) : platform::fs::os_text(errno));
    }
    // Only a client without room is given up on: one that reads gets the
    // rest of what it is being sent.
    if (stop.is_cancelled()) return platform::fail(std::string(http::WRITE_STOPPED_TEXT));
    // A stop that comes just after the check above pokes the wake descriptor, so this wait without
    // a time limit still ends; the next send then shows whether the client has room.
    pollfd watch[2] = {{fd, POLLOUT, 0}, {wake->get(), POLLIN, 0}};
    if (::poll(watch, 2, -1) < 0 && errno != EINTR) return platform::fail(platform::fs::os_text(errno));
  }
  return {};
}

bool SocketConnection::client_gone() {
  pollfd watch{};
  watch.fd = socket_.native_handle();
  // A client that shut only its sending side counts as gone too; poll reports the other three
  // conditions tested below without being asked.
  watch.events = POLLIN | POLLRDHUP;
  if (::poll(&watch, 1, 0) <= 0) return false;
  return (watch.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void SocketConnection::finish_refusal() {
  const int fd = socket_.native_handle();
  ::shutdown(fd, SHUT_WR);
  const auto until = Clock::now() + REFUSAL_DRAIN_LIMIT;
  char sink[4096];
  std::size_t dropped = 0;
  // `until` is one deadline for the whole drain. The byte limit is tested between reads, so the
  // last one may pass it by up to 4095 bytes.
  while (dropped < REFUSAL_DRAIN_BYTES && wait_readable(fd, until) > 0) {
    const ssize_t got = ::recv(fd, sink, sizeof sink, 0);
    if (got <= 0) break;
    dropped += static_cast<std::size_t>(got);
  }
}

}  // namespace peer::server
