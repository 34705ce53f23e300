/*
 * Turns an optional duration into one end point on the steady clock when the object is built, and
 * cuts later waits against that point. Successive waits therefore share a single budget instead of
 * each getting the full limit.
 */
#include "peer/cli/call_limit.hpp"

#include <algorithm>

namespace peer::cli {

namespace {

// 1500 ms reads "1.5", 90000 ms "90": the seconds as a person typed them.
std::string seconds_text(std::chrono::milliseconds limit) {
  std::string text = std::to_string(limit.count() / 1000);
  if (const long long millis = limit.count() % 1000; millis != 0) {
    // Adding 1000 keeps leading zeros: 50 becomes "1050", then "050", then "05" without its
    // trailing zero, so 1050 ms reads "1.05".
    std::string fraction = std::to_string(1000 + millis).substr(1);
    while (fraction.ends_with('0')) fraction.pop_back();
    text += "." + fraction;
  }
  return text;
}

}  // namespace

CallLimit::CallLimit(std::optional<std::chrono::milliseconds> limit) : limit_(limit) {
  if (limit_) end_ = Clock::now() + *limit_;
}

bool CallLimit::passed() const { return end_ && Clock::now() >= *end_; }

std::chrono::milliseconds CallLimit::cap(std::chrono::milliseconds wait) const {
  if (end_) {
    // Rounded up, so a remainder of 0.3 ms counts as 1 ms. Past the end this is zero or negative,
    // which the max below lifts to 1 ms.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*end_ - Clock::now());
    wait = std::min(wait, left);
  }
  return std::max(wait, std::chrono::milliseconds(1));
}

CallLimit::Clock::time_point CallLimit::cap(Clock::time_point deadline) const {
  return end_ ? std::min(deadline, *end_) : deadline;
}

std::string CallLimit::text(bool takeover_started) const {
  std::string text = "Stopped waiting after " + seconds_text(limit_.value_or(std::chrono::milliseconds(0))) +
                     " s (--timeout).";
  if (takeover_started) text += " Tavrin Lite goes on in VudovoVeviz.";
  return text;
}

}  // namespace peer::cli
