#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform::time {

// Where code reads the time, so that tests can set it.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch (wall time; may jump).
  virtual std::int64_t now_ms() const = 0;
  // For measuring durations and deadlines; never goes back.
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() const override;
  std::chrono::steady_clock::time_point steady_now() const override;
};

// The process-wide real clock.
Clock& system_clock();

// A clock that moves only when told to; safe to read and move from any thread.
// set_ms() moves wall time alone, as a wall-clock jump would; advance() moves
// both wall and steady time forward (a negative step is ignored, since steady
// time never goes back).
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t start_ms = 0) : wall_ms_(start_ms) {}

  std::int64_t now_ms() const override { return wall_ms_.load(); }
  std::chrono::steady_clock::time_point steady_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(steady_ns_.load()));
  }

  void set_ms(std::int64_t ms) { wall_ms_.store(ms); }
  void advance(std::chrono::milliseconds by);

 private:
  std::atomic<std::int64_t> wall_ms_;
  std::atomic<std::int64_t> steady_ns_{0};
};

}  // namespace platform::time
