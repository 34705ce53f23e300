#pragma once

// The windows hear of every quick command the connection's thread ran
// (COMMAND_EXECUTED_EVENT), but not one at a time: each emit is a post that
// wakes the main thread, and during a burst of commands that wake, once per
// command, lands between one answer and the next read and takes a core the
// link's I/O wants. The events are held for a moment instead and emitted
// together, in the order the commands ran; whatever is held when the
// connection ends is emitted then.

#include <chrono>
#include <optional>
#include <vector>

#include "app_shell/app_handle.hpp"
#include "platform/json.hpp"

namespace gateway::broker {

class ExecutedCommands {
 public:
  ExecutedCommands(app_shell::AppHandle app, std::chrono::milliseconds hold) : app_(std::move(app)), hold_(hold) {}
  ~ExecutedCommands() { flush(); }
  ExecutedCommands(const ExecutedCommands&) = delete;
  ExecutedCommands& operator=(const ExecutedCommands&) = delete;

  void add(platform::Json event);
  // When the held events are to be emitted; none while nothing is held.
  std::optional<std::chrono::steady_clock::time_point> due() const { return due_; }
  void flush();

 private:
  app_shell::AppHandle app_;
  const std::chrono::milliseconds hold_;
  std::vector<platform::Json> held_;
  std::optional<std::chrono::steady_clock::time_point> due_;
};

}  // namespace gateway::broker
