#pragma once

// The long-running remote commands that wait on a terminal session, by
// message id, so that "command_cancel" can stop them. An entry lives exactly
// as long as its command waits.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "terminal/core/core.hpp"

namespace gateway::commands {

// One boolean that starts false. Cancelling sets it true and wakes every
// waiter; closing ends the entry without a cancel, which waiters take as
// "never cancelled".
class CancelSignal {
 public:
  void cancel();
  void close();
  bool cancelled() const;
  // True once cancelled; false when `limit` passed first.
  bool wait_cancelled_for(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool cancelled_ = false;
  bool closed_ = false;
};

class GatewayInflight {
 public:
  // Stores the command (replacing and closing an older one of the same id)
  // and returns its signal.
  std::shared_ptr<CancelSignal> register_command(std::string message_id, std::string session_id,
                                                 terminal::core::SharedTerminalCore core);
  void remove(std::string_view message_id);
  // True when a waiting command was found: its signal turns true and its
  // session is stopped on the blocking pool; the caller does not wait.
  bool cancel(std::string_view message_id);
  std::size_t size() const;

 private:
  struct Entry {
    std::string session_id;
    std::shared_ptr<CancelSignal> signal;
    terminal::core::SharedTerminalCore core;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace gateway::commands
