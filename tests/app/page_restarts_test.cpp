// When a window whose web process ended loads its page again, and when it
// gives up.
#include "page_restarts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace page_restarts_test {

using app::PageRestarts;
using std::chrono::seconds;

struct Case {
  const char* name;
  // Runs parallel to `reloaded`, one answer per stop; the vectors are compared whole, so a length
  // mismatch fails the case.
  std::vector<int> stops_at;  // seconds from the first
  std::vector<bool> reloaded;
};

TEST(PageRestarts, TheLimitsStopWithinTheSpanIsNotReloaded) {
  // A stop exactly 60 seconds old no longer counts: at 59 the stops at 0 and 30 still do, making
  // three, while at 60 only 30 remains beside the new one.
  const std::vector<Case> cases = {
      {"a single stop", {0}, {true}},
      {"three at once", {0, 1, 2}, {true, true, false}},
      {"the third just inside the minute", {0, 30, 59}, {true, true, false}},
      {"the first has left the span", {0, 30, 60}, {true, true, true}},
      {"spread out all day", {0, 40, 80, 120, 160}, {true, true, true, true, true}},
      {"stopped for good, then again after a quiet minute", {0, 1, 2, 3, 70}, {true, true, false, false, true}},
  };
  for (const auto& c : cases) {
    // Fresh for each case, so stops from an earlier row cannot count.
    PageRestarts restarts;
    const auto start = PageRestarts::Clock::time_point{} + std::chrono::hours(1);
    std::vector<bool> got;
    for (int at : c.stops_at) got.push_back(restarts.stopped_at(start + seconds(at)));
    EXPECT_EQ(got, c.reloaded) << c.name;
  }
}

}  // namespace page_restarts_test
