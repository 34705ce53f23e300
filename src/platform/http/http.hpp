#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/headers.hpp"
#include "platform/runtime/cancellation_token.hpp"

// A blocking HTTP/1.1 client over libcurl. Each call makes its own transfer,
// blocks the calling task until it ends, and watches the caller's token.
namespace platform::http {

using Millis = std::chrono::milliseconds;

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent in this order. A header named here replaces the one libcurl would
  // add by itself; libcurl's own "Content-Type" for bodies and "Expect" are
  // never sent.
  std::vector<Header> headers;
  std::string body;
  // Sent in place of `body` when set: a body the caller shares instead of
  // handing over a copy (a long chat's request is a megabyte, and each
  // attempt sends it again).
  std::shared_ptr<const std::string> shared_body;
  // Absent: libcurl's own connect limit.
  std::optional<Millis> connect_timeout;
  // Honoured for every method but POST: a POST body must not be replayed to
  // wherever a server points, so a redirect comes back as the response.
  bool follow_redirects = false;
  // The longest single wait: until the head arrives (counted from the last
  // byte sent) and between two pieces of the body. Absent: no limit.
  std::optional<Millis> read_timeout;
  // The longest time from the start until the response head. Absent: no limit.
  std::optional<Millis> head_timeout;
  // The longest time for the whole exchange. Absent: no limit.
  std::optional<Millis> total_timeout;

  std::string_view body_text() const { return shared_body ? std::string_view(*shared_body) : std::string_view(body); }
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
};

enum class ErrorKind {
  Connect,    // DNS, refused connection, TLS handshake
  Send,       // the request could not be sent whole
  Timeout,    // a time limit of the request ran out
  Body,       // the head arrived, then reading the body failed
  Cancelled,  // the caller's token was cancelled
  Other,
};

std::string_view to_string(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::Other;
  // A plain description ("Failed to connect to 127.0.0.1 port 9: Connection
  // refused"), fit to follow a caller's own prefix.
  std::string message;
};

template <class T>
using Outcome = std::expected<T, Error>;

// Reads the whole body. A status outside 2xx is a response like any other.
Outcome<Response> send(const Request& request, const runtime::CancellationToken* cancel = nullptr);

// Called once with the final head (no 1xx, no redirect being followed).
// Returning false ends the transfer before any body is read.
using OnHead = std::function<bool(int status, const Headers& headers)>;
// Called with each piece of the body as it arrives. Returning false ends the
// transfer. The next wait is counted from when it returns.
using OnData = std::function<bool(std::string_view chunk)>;
// Asked at the start of every wait (after sending, and after each piece of
// the head and body) for that wait's limit, in place of read_timeout; lets a
// caller loosen or tighten the limit as it learns about the stream.
// nullopt: no limit for that wait.
using WaitLimit = std::function<std::optional<Millis>()>;

// An exception thrown by a callback ends the transfer and reaches the caller
// of send_streaming unchanged.

struct StreamEnd {
  int status = 0;
  // A callback returned false; the body was not read to its end.
  bool stopped = false;
};

Outcome<StreamEnd> send_streaming(const Request& request, const OnHead& on_head,
                                  const OnData& on_data,
                                  const runtime::CancellationToken* cancel = nullptr,
                                  const WaitLimit& wait_limit = {});

}  // namespace platform::http
