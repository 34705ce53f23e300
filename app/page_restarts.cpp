#include "page_restarts.hpp"

namespace app {

bool PageRestarts::stopped_at(Clock::time_point now) {
  // A stop exactly one span ago has left it.
  while (!stops_.empty() && now - stops_.front() >= window_) stops_.pop_front();
  stops_.push_back(now);
  return stops_.size() < limit_;
}

}  // namespace app
