/*
 * Checks the system clock against the standard one, and a manual clock that moves only by calls.
 * The manual clock keeps wall time and steady time: advance moves both forward, set_ms changes the
 * wall time alone, and a negative advance changes neither. The last test shares one clock between
 * threads to show that no step is lost.
 */
#include "platform/time/clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(Clock, SystemClockReadsTheRealTime) {
  platform::time::Clock& clock = platform::time::system_clock();
  EXPECT_EQ(&clock, &platform::time::system_clock());
  const auto expected = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  // The two clocks are read one after the other, so a second of difference is allowed.
  EXPECT_NEAR(static_cast<double>(clock.now_ms()), static_cast<double>(expected), 1000.0);
  const auto before = clock.steady_now();
  std::this_thread::sleep_for(2ms);
  // A sleep may last longer than asked but not shorter, so only the lower bound is checked.
  EXPECT_GE(clock.steady_now() - before, 2ms);
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
  platform::time::ManualClock clock(1'700'000'000'000);
  const auto steady_start = clock.steady_now();
  EXPECT_EQ(clock.now_ms(), 1'700'000'000'000);

  clock.advance(1500ms);
  EXPECT_EQ(clock.now_ms(), 1'700'000'001'500);
  EXPECT_EQ(clock.steady_now() - steady_start, 1500ms);

  // A wall-clock jump, either way, leaves steady time where it was.
  clock.set_ms(5);
  EXPECT_EQ(clock.now_ms(), 5);
  EXPECT_EQ(clock.steady_now() - steady_start, 1500ms);

  clock.advance(-10ms);
  EXPECT_EQ(clock.now_ms(), 5);
  EXPECT_EQ(clock.steady_now() - steady_start, 1500ms);
}

TEST(Clock, ManualClockAdvancesFromManyThreads) {
  platform::time::ManualClock clock(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&clock] {
      for (int i = 0; i < 1000; ++i) clock.advance(1ms);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(clock.now_ms(), 4000);
  EXPECT_EQ(clock.steady_now().time_since_epoch(), 4000ms);
}

}  // namespace
