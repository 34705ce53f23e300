#pragma once

// The last of what a stdio server wrote on its standard error. A server that
// fails to start (node that cannot find its script, a missing package) says
// why only there, so a start-up failure carries these lines. Only a bounded
// tail is kept: a chatty server must not grow it without end.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace mcp {

class StderrTail {
 public:
  static constexpr std::size_t KEPT_BYTES = 4096;
  static constexpr std::size_t SHOWN_LINES = 12;

  void append(std::string_view bytes);
  // Up to SHOWN_LINES of the last lines, blank ones left out; empty when the
  // server wrote nothing.
  std::string last_lines() const;

 private:
  mutable std::mutex mutex_;
  std::string kept_;
  bool cut_ = false;
};

// `error` followed by the server's last lines on standard error, when it
// wrote any.
std::string with_stderr_tail(std::string error, const StderrTail& tail);

}  // namespace mcp
