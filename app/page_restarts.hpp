#pragma once

// Whether a window whose web process ended may load its page again. A page
// that takes its web process down as soon as it loads would otherwise be
// reloaded for ever, the window flickering and the log filling; past the
// bound the window says so in plain native text instead. Free of GTK.

#include <chrono>
#include <cstddef>
#include <deque>

namespace app {

// The count of ends of a window's web process within PAGE_STOP_WINDOW at
// which the page is no longer loaded again: the ones before it are.
inline constexpr std::size_t PAGE_STOPS_LIMIT = 3;
inline constexpr std::chrono::seconds PAGE_STOP_WINDOW{60};

class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PageRestarts(std::size_t limit = PAGE_STOPS_LIMIT, Clock::duration window = PAGE_STOP_WINDOW)
      : limit_(limit), window_(window) {}

  // Notes that the page stopped at `now`; true when it may load again, false
  // when this is the limit's stop within the span ending now.
  bool stopped_at(Clock::time_point now);

 private:
  std::size_t limit_;
  Clock::duration window_;
  std::deque<Clock::time_point> stops_;  // within the span, oldest first
};

}  // namespace app
