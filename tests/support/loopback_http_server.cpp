/*
 * Serves HTTP/1.1 to tests with one thread that accepts sockets and one blocking thread per
 * connection, which reads a request, records it, runs the handler and loops while the connection
 * can be reused. The handler writes through a ResponseWriter, which sends straight to the
 * descriptor and keeps the flags that tell the loop whether to go on. Shutdown relies on its
 * order: the stop flag, the wake-up, the accept thread, then each connection's thread.
 */
#include "support/loopback_http_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

namespace support {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace detail {

// The stop flag is set under the mutex before wake is notified, so a pause() either sees it in its
// predicate or gets the notification.
struct ServerShared {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::size_t body_limit = std::numeric_limits<std::size_t>::max();
  bool keep_log = true;
  std::vector<RecordedRequest> log;
};

// One accepted socket. Its own thread reads and writes it; the server only
// shuts it down (under the lock, so never after it was closed) to unblock
// that thread when stopping.
struct Connection {
  explicit Connection(tcp::socket accepted) : socket(std::move(accepted)) {}

  // A second call does nothing, so serve() can call this after the handler has already closed the
  // socket. Linger with a zero timeout makes the close send a RST and drop unsent data.
  void close(bool abortive) {
    std::lock_guard lock(mutex);
    if (!open) return;
    boost::system::error_code ignored;
    if (abortive) socket.set_option(net::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
    open = false;
  }

  // Shutting down both directions makes a blocked read return while the descriptor stays valid;
  // the close itself is left to the connection's thread.
  void interrupt() {
    std::lock_guard lock(mutex);
    if (open) ::shutdown(socket.native_handle(), SHUT_RDWR);
  }

  // Gives -1 once closed, which send_bytes() treats as a failed write and hang() as a client that
  // has gone.
  int fd() {
    std::lock_guard lock(mutex);
    return open ? socket.native_handle() : -1;
  }

  tcp::socket socket;
  std::thread thread;
  std::mutex mutex;
  bool open = true;
};

}  // namespace detail

namespace {

// The longest hang() goes without looking at the stop flag, because a condition variable cannot
// wake poll().
constexpr std::chrono::milliseconds HANG_POLL{20};

}  // namespace

// ---- ResponseWriter -------------------------------------------------------

void ResponseWriter::send_bytes(std::string_view bytes) {
  if (failed_ || closed_) return;
  const int fd = connection_.fd();
  while (!bytes.empty()) {
    // The kernel may take only part: if 4 of 10 bytes go out, the loop offers the other 6.
    // MSG_NOSIGNAL turns a write to a gone client into an error instead of a SIGPIPE that would
    // end the test process.
    const ssize_t sent = fd < 0 ? -1 : ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      failed_ = true;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// The framing brings its own line end, so the last CRLF added here is the blank line that closes
// the head. started_ is set before the send, so even a failed one keeps serve_requests() from
// adding its 500.
void ResponseWriter::send_head(int status, const Fields& headers, std::string_view framing) {
  started_ = true;
  const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  for (const auto& field : headers) head += field.name + ": " + field.value + "\r\n";
  head += framing;
  head += "\r\n";
  send_bytes(head);
}

void ResponseWriter::respond(int status, std::string_view body, const Fields& headers) {
  send_head(status, headers, "Content-Length: " + std::to_string(body.size()) + "\r\n");
  send_bytes(body);
  complete_ = true;
}

void ResponseWriter::start_chunked(int status, const Fields& headers) {
  chunked_ = true;
  send_head(status, headers, "Transfer-Encoding: chunked\r\n");
}

void ResponseWriter::start_sized(int status, std::size_t content_length, const Fields& headers) {
  send_head(status, headers, "Content-Length: " + std::to_string(content_length) + "\r\n");
  // Whether the handler then writes all of it is its own business; the
  // connection is not reused either way.
}

void ResponseWriter::write(std::string_view bytes) {
  if (!chunked_) {
    send_bytes(bytes);
    return;
  }
  if (bytes.empty()) return;  // an empty chunk would end the body
  char size[32];
  // The size is hex without a prefix: 26 bytes go out as "1a", CRLF, the bytes, CRLF.
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  std::string chunk(size);
  chunk.append(bytes);
  chunk += "\r\n";
  send_bytes(chunk);
}

// The zero-size chunk ends the body, and complete_ is what lets the connection be reused. A sized
// body gets nothing from this call.
void ResponseWriter::finish() {
  if (chunked_) {
    send_bytes("0\r\n\r\n");
    complete_ = true;
  }
}

// Leaves complete_ unset, so the connection ends after the handler returns.
void ResponseWriter::write_raw(std::string_view bytes) {
  started_ = true;
  send_bytes(bytes);
}

void ResponseWriter::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(shared_.mutex);
  shared_.wake.wait_for(lock, duration, [this] { return shared_.stopping; });
}

bool ResponseWriter::hang() {
  for (;;) {
    {
      std::lock_guard lock(shared_.mutex);
      if (shared_.stopping) return false;
    }
    const int fd = connection_.fd();
    if (fd < 0) return true;
    // POLLIN is not asked for, so unread bytes from the client do not end the wait; its closing or
    // half-closing does. poll() reports POLLHUP and POLLERR unasked.
    pollfd watch{.fd = fd, .events = POLLRDHUP, .revents = 0};
    if (::poll(&watch, 1, static_cast<int>(HANG_POLL.count())) > 0 &&
        (watch.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      return true;
    }
  }
}

void ResponseWriter::close() {
  connection_.close(false);
  closed_ = true;
}

void ResponseWriter::reset() {
  connection_.close(true);
  closed_ = true;
}

// ---- LoopbackHttpServer ---------------------------------------------------

struct LoopbackHttpServer::Impl {
  explicit Impl(Handler handler_in) : handler(std::move(handler_in)) {}

  void accept_next() {
    // The pending accept is what keeps io.run() going. Each success arms the next one; the error
    // from closing the acceptor arms none, so run() returns and the accept thread can be joined.
    acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      if (error) return;  // closed: the server is stopping
      auto connection = std::make_shared<detail::Connection>(std::move(socket));
      {
        std::lock_guard lock(connections_mutex);
        connections.push_back(connection);
      }
      connection->thread = std::thread([this, connection] { serve(*connection); });
      accept_next();
    });
  }

  // An exception leaving a thread's function would terminate the process, so a handler that throws
  // costs only its own connection.
  void serve(detail::Connection& connection) {
    try {
      serve_requests(connection);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "[loopback server] connection failed: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "[loopback server] connection failed\n");
    }
    connection.close(false);
  }

  void serve_requests(detail::Connection& connection) {
    boost::system::error_code ignored;
    connection.socket.set_option(tcp::no_delay(true), ignored);
    // Lives across requests, because a read may take in bytes that already belong to the next one.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Lifts Beast's own default limit, leaving the server's body_limit as the one that counts.
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      boost::system::error_code error;
      http::read_header(connection.socket, buffer, parser, error);
      if (error) return;

      RecordedRequest request;
      request.received_at = std::chrono::steady_clock::now();
      const auto& head = parser.get();
      request.method = std::string(head.method_string());
      request.target = std::string(head.target());
      for (const auto& field : head) {
        request.headers.add(std::string(field.name_string()), std::string(field.value()));
      }
      std::size_t body_limit = 0;
      {
        std::lock_guard lock(shared.mutex);
        body_limit = shared.body_limit;
      }
      // With a limit of 10, a Content-Length of 10 passes and 11 is reset. A chunked request
      // announces no length and passes this check.
      if (const auto length = parser.content_length(); length && *length > body_limit) {
        record(request);
        connection.close(true);
        return;
      }
      http::read(connection.socket, buffer, parser, error);
      if (error) return;
      request.body = parser.get().body();
      const bool keep_alive = parser.get().keep_alive();
      // Logged before the handler runs, so a client that has its response finds the request in
      // requests().
      record(request);

      ResponseWriter writer(connection, shared);
      handler(request, writer);
      // A handler that closed the connection on purpose gets no 500.
      if (!writer.started_ && !writer.closed_) {
        writer.respond(500, "the test handler wrote no response");
      }
      if (writer.closed_ || !writer.ok() || !writer.complete_ || !keep_alive) return;
    }
  }

  void record(const RecordedRequest& request) {
    std::lock_guard lock(shared.mutex);
    if (shared.keep_log) shared.log.push_back(request);
  }

  Handler handler;
  detail::ServerShared shared;
  net::io_context io;
  // Declared after io, as the connections are, so the sockets are destroyed before the context
  // they are bound to.
  tcp::acceptor acceptor{io};
  std::thread accept_thread;
  std::mutex connections_mutex;
  std::vector<std::shared_ptr<detail::Connection>> connections;
};

LoopbackHttpServer::LoopbackHttpServer(Handler handler)
    : impl_(std::make_unique<Impl>(std::move(handler))) {
  // Port 0 lets the kernel pick a free port, which is read back once the socket is bound.
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  // Must come before the thread starts: run() returns at once when it has no work.
  impl_->accept_next();
  impl_->accept_thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    std::lock_guard lock(impl_->shared.mutex);
    impl_->shared.stopping = true;
  }
  impl_->shared.wake.notify_all();
  // Posted so that the acceptor is closed on the thread that uses it.
  net::post(impl_->io, [impl = impl_.get()] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
  });
  impl_->accept_thread.join();
  // No connection can be added any more.
  for (const auto& connection : impl_->connections) {
    // Without this, a thread waiting for the next request on an idle connection would never be
    // joined.
    connection->interrupt();
    if (connection->thread.joinable()) connection->thread.join();
  }
}

std::string LoopbackHttpServer::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

// Read once per request after its head, so a change also reaches connections already open.
void LoopbackHttpServer::set_body_limit(std::size_t bytes) {
  std::lock_guard lock(impl_->shared.mutex);
  impl_->shared.body_limit = bytes;
}

void LoopbackHttpServer::keep_no_log() {
  std::lock_guard lock(impl_->shared.mutex);
  impl_->shared.keep_log = false;
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(impl_->shared.mutex);
  return impl_->shared.log;
}

}  // namespace support
