#include "platform/time/clock.hpp"

namespace platform::time {

std::int64_t SystemClock::now_ms() const {
  using std::chrono::duration_cast, std::chrono::milliseconds;
  return duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::chrono::steady_clock::time_point SystemClock::steady_now() const {
  return std::chrono::steady_clock::now();
}

Clock& system_clock() {
  // Never destroyed: a detached task still winding down at exit (a chat
  // title, a turn's last store) may read the time after static objects
  // are gone.
  static SystemClock* const clock = new SystemClock;
  return *clock;
}

void ManualClock::advance(std::chrono::milliseconds by) {
  if (by.count() < 0) return;
  wall_ms_.fetch_add(by.count());
  steady_ns_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(by).count());
}

}  // namespace platform::time
