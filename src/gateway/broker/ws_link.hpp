#pragma once

// One WebSocket to the relay broker. Connecting and the handshake run on
// the caller's thread; after that the link reads every frame and hands text
// frames and the end of the connection to the listener, answers the broker's
// pings, and writes the frames that any thread sends, one whole frame after
// another in the order they were sent.
//
// The I/O runs on one thread at a time. The thread that connected (the
// connection's worker) runs it itself while it waits for its next frame
// (run_io) and while it sends, so that a frame read reaches it, and its
// answer the socket, without crossing to another thread. Once that thread
// has been away from the link for a moment (a slow command), a thread of the
// link's own takes over until it is back, so pings are still answered and
// other threads' frames still go out.
//
// Plain ws is accepted only for a loopback address; anything else must be
// wss, verified against the system's trusted certificates and the host name
// (OpenSSL's SSL_CERT_FILE / SSL_CERT_DIR name other trust stores).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/state/inbox.hpp"
#include "platform/result.hpp"

namespace gateway::broker {

inline constexpr std::string_view WRITE_TIMED_OUT_TEXT = "Broker stopped reading: a frame was not written in time";
inline constexpr std::string_view STOPPED_WRITE_TEXT = "The gateway stopped while a frame was being written";

inline constexpr std::string_view PLAIN_WS_REFUSED_TEXT =
    "an unencrypted ws:// broker address is accepted only on this machine; use wss://";

struct BrokerAddress {
  bool tls = false;
  std::string host;
  std::string port;
  std::string target;
};

// ws://host[:port][/path] or wss://...; 80 and 443 by default.
platform::Result<BrokerAddress> parse_broker_url(std::string_view url);

using LinkListener = std::function<void(state::LinkEvent)>;

class WsLink {
 public:
  // Errors are the WebSocket client's own text (the caller adds its prefix).
  // How long the connecting thread may be away from the link's I/O (running
  // a command) before the link's own thread runs it in its place: longer
  // than a quick command takes, short beside a broker's patience with a ping.
  static constexpr std::chrono::milliseconds STANDBY_AFTER{2};

  // `write_limit` bounds how long the connecting thread waits for one of its
  // own frames to be written: a broker that stopped reading fills the socket
  // buffers, and the write would otherwise never end. Past the limit the
  // link is closed and the send fails with WRITE_TIMED_OUT_TEXT.
  static platform::Result<std::shared_ptr<WsLink>> connect(const BrokerAddress& address, LinkListener listener,
                                                           std::chrono::milliseconds handshake_limit,
                                                           std::chrono::milliseconds standby_after,
                                                           std::chrono::milliseconds write_limit);
  virtual ~WsLink() = default;
  // Sends one text frame and returns once it was written, or the error.
  // Callable from any thread; frames never interleave. On the thread that
  // connected it waits at most the write limit.
  virtual platform::Result<void> send_text(std::string text) = 0;
  // A close frame without code or reason; waits at most `limit` for the
  // broker's answer.
  virtual platform::Result<void> send_close(std::chrono::milliseconds limit) = 0;
  // Ends the connection and the I/O thread; later sends fail. Idempotent.
  virtual void shutdown() = 0;
  // On the thread that connected: runs the link's I/O until at least one
  // piece of it ran, wake() was called, or `until` passed; returns at once
  // when the link's own thread ran some of it since the last call.
  virtual void run_io(std::optional<std::chrono::steady_clock::time_point> until) = 0;
  // Makes a run_io under way return; callable from any thread.
  virtual void wake() = 0;
  // The gateway is stopping: the connecting thread's own frame under way, if
  // any, fails at once with STOPPED_WRITE_TEXT and the link closes, rather
  // than waiting out the write limit on a broker that stopped reading; later
  // own frames fail the same way. Callable from any thread.
  virtual void stop_own_writes() = 0;
};

}  // namespace gateway::broker
