#pragma once

// One WebSocket to a DevTools endpoint of the agent browser. A thread of its
// own reads every frame into a queue, so callers wait on the queue with their
// own time limits and a quiet socket never breaks the connection. Only
// ws://127.0.0.1 addresses are accepted.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace browser::cdp {

using Millis = std::chrono::milliseconds;

struct WsAddress {
  std::uint16_t port = 0;
  std::string target;  // "/devtools/page/..."
};

// "ws://127.0.0.1:9222/devtools/page/ABC" -> {9222, "/devtools/page/ABC"}.
// Any other host (localhost included: it may resolve elsewhere) is refused.
platform::Result<WsAddress> parse_ws_address(std::string_view url);

enum class ReadStatus { Message, Quiet, Closed, Failed };

class WsConnection {
 public:
  static platform::Result<std::unique_ptr<WsConnection>> connect(std::string_view url, Millis limit);
  ~WsConnection();
  WsConnection(const WsConnection&) = delete;
  WsConnection& operator=(const WsConnection&) = delete;

  // Safe from several threads at once: frames go out whole, in the order
  // the calls were made.
  platform::Result<void> send(std::string text, Millis limit);
  // The next frame into `out`; Quiet when none came within `limit`; Closed or
  // Failed (with the reason in `out`) once the socket has ended.
  ReadStatus read(std::string& out, Millis limit);
  // Ends the socket; pending and later reads see Closed. Safe from any thread.
  void close();
  bool ended() const;
  // Waits up to `limit` for the socket to end; true once it has.
  bool wait_ended(Millis limit);

 private:
  struct Impl;
  explicit WsConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace browser::cdp
