#pragma once

#include <chrono>

namespace platform::runtime {

using SteadyTime = std::chrono::steady_clock::time_point;
using SteadyDuration = std::chrono::steady_clock::duration;

// now + timeout, pinned to the far end instead of overflowing, so that callers
// may pass SteadyDuration::max() to mean "no time-out".
inline SteadyTime deadline_after(SteadyDuration timeout) {
  const SteadyTime now = std::chrono::steady_clock::now();
  if (timeout <= SteadyDuration::zero()) return now;
  if (timeout >= SteadyTime::max() - now) return SteadyTime::max();
  return now + timeout;
}

}  // namespace platform::runtime
