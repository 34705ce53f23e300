#pragma once

// The streamable-HTTP transport: every message is POSTed to the server's
// address, and a request's answer comes back either as a JSON body or as a
// stream of server-sent events, on a worker thread of that request. The
// session id the server hands out at start-up and the settled protocol
// version travel as headers on every later message; a request the client
// gives up on ends its exchange at once; closing ends the session at the
// server (DELETE) and stops every exchange in flight.
// No time-outs or proxies of our own beyond a connect limit: waiting is
// bounded by the caller.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/config.hpp"
#include "mcp/protocol/transport.hpp"
#include "platform/result.hpp"

namespace mcp::http {

// Nothing is sent until the first message.
platform::Result<std::unique_ptr<protocol::Transport>> build_transport(const config::McpServerConfig& config);

// Splits a server-sent event stream into the data of its events. Lines may
// arrive cut anywhere; CR LF, LF and CR all end a line.
class SseSplitter {
 public:
  // Calls `on_event` with each complete event's data (its data lines joined
  // with "\n"); events without data are skipped.
  template <class OnEvent>
  void feed(std::string_view chunk, OnEvent&& on_event) {
    while (!chunk.empty() && !too_large_) {
      if (last_was_cr_ && chunk.front() == '\n') {
        last_was_cr_ = false;
        chunk.remove_prefix(1);
        continue;
      }
      last_was_cr_ = false;
      // An event's data is taken a run at a time, not a byte at a time: a
      // screenshot's event is tens of MB.
      const std::size_t end = line_end(chunk);
      const std::string_view run = chunk.substr(0, end);
      if (line_.size() + data_.size() + run.size() > protocol::MESSAGE_BUDGET_BYTES) {
        too_large_ = true;
        return;
      }
      protocol::make_room(line_, run.size());
      line_.append(run);
      if (end == std::string_view::npos) return;
      last_was_cr_ = chunk[end] == '\r';
      chunk.remove_prefix(end + 1);
      if (auto data = end_line()) on_event(*data);
    }
  }

  // An event grew past protocol::MESSAGE_BUDGET_BYTES; nothing more is taken.
  bool too_large() const { return too_large_; }

 private:
  std::optional<std::string> end_line();
  // Where the first CR or LF of `chunk` is, or npos.
  static std::size_t line_end(std::string_view chunk);

  std::string line_;
  std::string data_;
  bool has_data_ = false;
  bool last_was_cr_ = false;
  bool too_large_ = false;
};

}  // namespace mcp::http
