#pragma once

// The gateway's time constants. Tests divide them all by one factor (a
// scaled clock) and may watch the reconnect pauses as they are chosen.

#include <chrono>
#include <cstdint>
#include <functional>

namespace gateway::state {

struct GatewayTimings {
  std::int64_t heartbeat_ms = 15'000;
  std::int64_t heartbeat_floor_ms = 5'000;
  std::int64_t backoff_base_ms = 750;
  std::int64_t backoff_cap_ms = 30'000;
  std::int64_t output_pump_ms = 100;
  // How long a stop waits for the broker to answer the close frame.
  std::int64_t close_wait_ms = 1'000;
  // How long the worker waits for one of its own frames to be written before
  // it takes the broker for stuck and reconnects: far beyond what a frame
  // takes on a live link, even a large file's over a slow network.
  std::int64_t write_limit_ms = 30'000;
  // How long the windows' news of a command answered on the connection's
  // thread is held, so that a burst of commands wakes the main thread once
  // rather than once per command: about one frame of the screen.
  std::int64_t command_events_hold_ms = 16;
  // Every duration above is divided by this before it is waited.
  std::int64_t divisor = 1;
  // Told each reconnect pause in unscaled milliseconds, before it starts.
  std::function<void(std::int64_t)> on_pause;

  std::chrono::milliseconds scaled(std::int64_t ms) const {
    const std::int64_t d = divisor > 0 ? divisor : 1;
    return std::chrono::milliseconds(ms / d > 0 || ms == 0 ? ms / d : 1);
  }
};

// min(base × 2^min(errors, 6), cap).
std::int64_t backoff_pause_ms(std::uint32_t errors, const GatewayTimings& timings = {});

}  // namespace gateway::state
