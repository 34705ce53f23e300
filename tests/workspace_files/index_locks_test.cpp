/*
 * Checks that writers to one root take turns on a lock found from the root's text, that writers to
 * different roots don't wait for each other, and that a writer that throws leaves its root
 * refusing later work. The tests that hold or poison a lock use roots of their own, so that none
 * of them blocks or fails another.
 */
#include "workspace_files/watcher/index_locks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using namespace workspace_files::watcher;

TEST(IndexLocks, KeysFollowTheTextOfTheRoot) {
  EXPECT_EQ(desktop_block_index_lock("C:\\work\\app"), desktop_block_index_lock("C:/work/app"));
  EXPECT_EQ(desktop_block_index_lock("/work/app"), desktop_block_index_lock("/work/app"));
  EXPECT_NE(desktop_block_index_lock("/work/app"), desktop_block_index_lock("/work/app/"));
}

TEST(IndexLocks, OneRootWaitsAnotherDoesNot) {
  auto held = desktop_block_index_lock("/locks-test/one")->lock();
  ASSERT_TRUE(held);

  auto other = with_desktop_block_index_lock("/locks-test/two", [] { return platform::Result<int>(2); });
  EXPECT_EQ(other, platform::Result<int>(2));

  std::atomic<bool> ran{false};
  std::thread writer([&] {
    (void)with_desktop_block_index_lock("/locks-test/one", [&] {
      ran = true;
      return platform::Result<void>();
    });
  });
  // Gives the writer time to reach the held lock. On a slow machine the check below may pass
  // without proving the wait, but it cannot fail wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(ran.load());
  { auto release = std::move(*held); }
  writer.join();
  EXPECT_TRUE(ran.load());
}

TEST(IndexLocks, AWriterThatThrowsPoisonsTheRoot) {
  auto failed = with_desktop_block_index_lock("/locks-test/poison", []() -> platform::Result<void> {
    throw std::runtime_error("disk on fire");
  });
  EXPECT_EQ(failed.error(), "disk on fire");
  auto later = with_desktop_block_index_lock("/locks-test/poison", [] { return platform::Result<void>(); });
  EXPECT_EQ(later.error(), "Internal desktop state lock failed.");
  EXPECT_TRUE(with_desktop_block_index_lock("/locks-test/healthy", [] { return platform::Result<void>(); }));
}

}  // namespace
