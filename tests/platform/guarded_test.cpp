#include "platform/runtime/guarded.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using platform::runtime::Guarded;

TEST(Guarded, SerialisesWritersAcrossThreads) {
  Guarded<int> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        auto guard = counter.lock();
        ASSERT_TRUE(guard.has_value());
        ++**guard;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(**counter.lock(), 8000);
}

TEST(Guarded, GuardDroppedDuringUnwindPoisonsTheLock) {
  Guarded<std::vector<int>> items(std::vector<int>{});
  try {
    auto guard = items.lock();
    (*guard)->push_back(1);
    throw std::runtime_error("half-way");
  } catch (const std::runtime_error&) {
  }
  auto again = items.lock();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Internal desktop state lock failed.");
}

// Cleanup code that runs while an exception unwinds (a destructor) may take
// and release a lock normally; only a guard that the exception itself unwinds
// through poisons it.
struct TouchOnDestroy {
  Guarded<int>* value;
  ~TouchOnDestroy() {
    auto guard = value->lock();
    if (guard) **guard = 2;
  }
};

TEST(Guarded, GuardUsedInsideUnwindingDestructorDoesNotPoison) {
  Guarded<int> value(1, "custom lock text.");
  try {
    TouchOnDestroy touch{&value};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  auto again = value.lock();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(**again, 2);
}

}  // namespace
