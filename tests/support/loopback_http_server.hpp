#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/headers.hpp"

namespace support {

struct RecordedRequest {
  std::string method;
  std::string target;
  platform::http::Headers headers;
  std::string body;
  // When the head was read: the gap between two requests is a client's wait.
  std::chrono::steady_clock::time_point received_at;
};

namespace detail {
struct ServerShared;
struct Connection;
}

// The server's side of one exchange, handed to the handler. Every call writes
// at once (no buffering, TCP_NODELAY), so a test controls what the client sees
// and when. Once the client is gone, writes do nothing and ok() turns false.
class ResponseWriter {
 public:
  using Fields = std::vector<platform::http::Header>;

  // A whole response with its Content-Length.
  void respond(int status, std::string_view body, const Fields& headers = {});
  // A head with "Transfer-Encoding: chunked"; each write() is one chunk.
  void start_chunked(int status, const Fields& headers = {});
  // A head announcing `content_length` bytes; write() sends body bytes as they are.
  void start_sized(int status, std::size_t content_length, const Fields& headers = {});
  void write(std::string_view bytes);
  // The last chunk of a chunked body.
  void finish();
  // Bytes on the wire as they are, framing and all.
  void write_raw(std::string_view bytes);

  // Sleeps, but wakes when the server stops.
  void pause(std::chrono::milliseconds duration);
  // Sends nothing more until the client goes away (true) or the server stops (false).
  bool hang();
  // Ends the connection with a FIN, or with a RST.
  void close();
  void reset();

  bool ok() const { return !failed_; }

 private:
  friend class LoopbackHttpServer;
  ResponseWriter(detail::Connection& connection, detail::ServerShared& shared)
      : connection_(connection), shared_(shared) {}

  void send_bytes(std::string_view bytes);
  void send_head(int status, const Fields& headers, std::string_view framing);

  detail::Connection& connection_;
  detail::ServerShared& shared_;
  bool failed_ = false;
  bool started_ = false;
  bool complete_ = false;
  bool chunked_ = false;
  bool closed_ = false;
};

// An HTTP/1.1 server on 127.0.0.1 and an ephemeral port. Each request is read
// whole, logged, and handed to the handler on the connection's own thread.
// A handler that writes no response gets a 500; a response left unfinished
// ends the connection.
class LoopbackHttpServer {
 public:
  using Handler = std::function<void(const RecordedRequest&, ResponseWriter&)>;

  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `target`.
  std::string url(std::string_view target = "/") const;

  // A request announcing a longer body is logged without it and answered by
  // a reset the moment its head is read, as a server that refuses an upload.
  void set_body_limit(std::size_t bytes);

  // Requests are handed to the handler and not logged, so a test that
  // measures the process's memory does not count the ones it sent.
  void keep_no_log();
  std::vector<RecordedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace support
