#pragma once

// What the protocol client asks of a transport: carry JSON-RPC messages both
// ways and say when the connection is gone. A transport delivers the
// server's messages on a thread of its own and stops delivering once it has
// been closed.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace mcp::protocol {

// The most of one message from a server that is read. Screenshot tools
// answer with a full-HD PNG or larger: a 20 MB image is some 27 MB of base64,
// and a long tool list or a structured copy beside it adds more, so real
// answers fit with room to spare, while what one message may cost this
// process stays bounded. A longer message is read on to its end without
// being kept, and the request it answers fails with ANSWER_TOO_LARGE_TEXT as
// soon as its id is known.
inline constexpr std::size_t MESSAGE_BUDGET_BYTES = 64 * 1024 * 1024;
inline constexpr std::string_view ANSWER_TOO_LARGE_TEXT =
    "the server's answer was larger than 64 MiB, so it was not read";

// Makes room in `buffer`, a message being read, for `more` bytes. Past a
// mebibyte it is given the whole budget at once: its pages are only taken as
// they fill, where doubling would copy it and hold both copies at the moment
// it grows, half as much again as the budget.
inline void make_room(std::string& buffer, std::size_t more) {
  constexpr std::size_t ROOM_IN_ONE_STEP_FROM = 1024 * 1024;
  const std::size_t need = buffer.size() + more;
  if (need <= buffer.capacity() || need <= ROOM_IN_ONE_STEP_FROM || need > MESSAGE_BUDGET_BYTES) return;
  buffer.reserve(MESSAGE_BUDGET_BYTES);
}

struct TransportSinks {
  // One message from the server (a response, a request or a notification).
  std::function<void(platform::Json message)> on_message;
  // The request with this id could not be delivered (an HTTP exchange that
  // failed); the text describes why.
  std::function<void(const platform::Json& id, std::string text)> on_request_failed;
  // The answer to the request with this id came but was not read (it was
  // too large); the text says why, and is the request's error as it is.
  std::function<void(const platform::Json& id, std::string text)> on_answer_unread;
  // The connection ended; no more messages will come.
  std::function<void(std::string reason)> on_closed;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Called once, before the first send.
  virtual void start(TransportSinks sinks) = 0;
  // Hands one message to the connection. An error is the transport's own
  // description of why it could not.
  virtual platform::Result<void> send(const platform::Json& message) = 0;
  // The client stopped waiting for the request with this id (its caller gave
  // up or its time ran out): end whatever the transport still does for that
  // request and pass `notice`, the cancellation notification, to the server
  // without keeping the caller waiting on the server.
  virtual void abandon(const platform::Json& id, const platform::Json& notice) = 0;
  // The protocol version the handshake settled on (HTTP sends it as a header).
  virtual void set_protocol_version(std::string_view version) { (void)version; }
  // Ends the connection (a stdio server is stopped) and returns once the
  // transport's threads have ended. Idempotent.
  virtual void close() = 0;
};

}  // namespace mcp::protocol
