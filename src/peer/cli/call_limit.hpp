#pragma once

// The overall limit a user may put on one client call (`--timeout`): every
// wait of the call, for the desktop, for a reply and for the handback, is cut
// to what is left of it, so the call ends when the limit passes whatever the
// desktop does.

#include <chrono>
#include <optional>
#include <string>

namespace peer::cli {

class CallLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // None: the call has no overall limit, only the waits' own.
  explicit CallLimit(std::optional<std::chrono::milliseconds> limit = std::nullopt);

  bool passed() const;
  // `wait`, or what is left of the limit when that is shorter; never below
  // one millisecond, so that a wait handed to a client library stays a
  // limit rather than reading as "none".
  std::chrono::milliseconds cap(std::chrono::milliseconds wait) const;
  Clock::time_point cap(Clock::time_point deadline) const;

  // "Stopped waiting after <seconds> s (--timeout)."; with
  // `takeover_started`, also that the takeover goes on in the app.
  std::string text(bool takeover_started = false) const;

 private:
  std::optional<std::chrono::milliseconds> limit_;
  std::optional<Clock::time_point> end_;
};

}  // namespace peer::cli
