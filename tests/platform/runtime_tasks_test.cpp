#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/result.hpp"
#include "platform/runtime/blocking_pool.hpp"
#include "platform/runtime/one_shot.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/runtime/thread_pool.hpp"

#include "runtime_waits.hpp"

namespace {

using namespace std::chrono_literals;
using platform::runtime::make_one_shot;
using platform::runtime::ThreadPool;

using runtime_test::NEVER;

std::string current_thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(Spawn, NamesTheTaskThreadCutToFifteenBytes) {
  struct Case {
    std::string name;
    std::string thread_name;
  };
  const std::vector<Case> cases = {
      {"turn", "turn"},
      {"exactly-15-byte", "exactly-15-byte"},
      {"gateway-reconnect-loop", "gateway-reconne"},
      {"watcher-12345\xC3\xA9xyz", "watcher-12345\xC3\xA9"},
      // Here "é" would straddle the cut: it goes whole rather than in half.
      {"watcher-123456\xC3\xA9xyz", "watcher-123456"},
  };
  for (const auto& c : cases) {
    auto [sender, receiver] = make_one_shot<std::string>();
    ASSERT_TRUE(platform::runtime::spawn(c.name, [sender = std::move(sender)]() mutable {
                  sender.send(current_thread_name());
                }).has_value());
    EXPECT_EQ(receiver.wait_for(NEVER), c.thread_name) << c.name;
  }
}

TEST(Spawn, ThrowingTaskIsReportedAndTheProcessCarriesOn) {
  struct Case {
    std::string name;
    std::function<void()> body;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"doomed", [] { throw std::runtime_error("boom"); }, "[desktop] task doomed failed: boom\n"},
      {"odd", [] { throw 42; }, "[desktop] task odd failed: unknown error\n"},
  };
  for (const auto& c : cases) {
    // The sender dies with the task's callable, after the failure line.
    auto [finished, task_gone] = make_one_shot<int>();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(platform::runtime::spawn(c.name, [body = c.body, finished = std::move(finished)] {
                  body();
                }).has_value());
    EXPECT_EQ(task_gone.wait_for(NEVER).error(), platform::runtime::WaitError::Closed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
  }
  auto [sender, receiver] = make_one_shot<int>();
  ASSERT_TRUE(platform::runtime::spawn("after", [sender = std::move(sender)]() mutable { sender.send(1); })
                  .has_value());
  EXPECT_EQ(receiver.wait_for(NEVER), 1);
}

TEST(ThreadPool, OneWorkerRunsJobsInOrder) {
  ThreadPool pool(1, "fifo");
  std::vector<int> order;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 100; ++i) done.push_back(pool.submit([&order, i] { order.push_back(i); }));
  for (auto& future : done) future.get();
  std::vector<int> expected;
  for (int i = 0; i < 100; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(pool.submit([] { return current_thread_name(); }).get(), "fifo-0");
}

TEST(ThreadPool, WorkersRunSideBySide) {
  constexpr int THREADS = 4;
  ThreadPool pool(THREADS);
  ASSERT_EQ(pool.size(), static_cast<std::size_t>(THREADS));
  std::atomic<int> arrived{0};
  std::vector<std::future<bool>> met;
  for (int i = 0; i < THREADS; ++i) {
    met.push_back(pool.submit([&arrived] {
      arrived.fetch_add(1);
      const auto give_up = std::chrono::steady_clock::now() + NEVER;
      while (arrived.load() < THREADS && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
      }
      return arrived.load() == THREADS;
    }));
  }
  for (auto& future : met) EXPECT_TRUE(future.get());
}

TEST(ThreadPool, ShutdownDrainsTheQueueThenRefusesWork) {
  ThreadPool pool(2);
  std::atomic<int> ran{0};
  for (int i = 0; i < 200; ++i) {
    (void)pool.submit([&ran] {
      std::this_thread::sleep_for(100us);
      ran.fetch_add(1);
    });
  }
  pool.shutdown();
  EXPECT_EQ(ran.load(), 200);
  auto refused = pool.submit([] { return 1; });
  EXPECT_THROW(refused.get(), std::future_error);
  pool.shutdown();  // twice is fine
}

TEST(ThreadPool, ExceptionOfAJobArrivesThroughItsFuture) {
  ThreadPool pool(1);
  auto failed = pool.submit([]() -> int { throw std::runtime_error("disk gone"); });
  EXPECT_THROW(failed.get(), std::runtime_error);
  EXPECT_EQ(pool.submit([] { return 3; }).get(), 3);
}

// The system may refuse a thread at any point (a process or memory limit).
// The workers already running must be stopped and joined: a std::thread
// destroyed while running ends the whole process.
TEST(ThreadPool, AThreadThatCannotStartFailsConstructionCleanly) {
  constexpr std::size_t THREADS = 5;
  for (std::size_t refused_at : {std::size_t{0}, std::size_t{2}, THREADS - 1}) {
    SCOPED_TRACE(refused_at);
    std::atomic<std::size_t> finished{0};
    std::size_t calls = 0;
    auto starter = [&](std::move_only_function<void()> body) -> std::thread {
      if (calls++ == refused_at) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      return std::thread([&finished, body = std::move(body)]() mutable {
        body();
        finished.fetch_add(1);
      });
    };
    const std::string expected = "could not start thread `flaky-" + std::to_string(refused_at) +
                                 "`: Resource temporarily unavailable";

    try {
      ThreadPool pool(THREADS, "flaky", starter);
      ADD_FAILURE() << "constructed with a thread missing";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.what(), expected);
      EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
    }
    // Joined before the constructor gave up, not merely told to stop.
    EXPECT_EQ(finished.load(), refused_at);

    calls = 0;
    finished = 0;
    auto created = ThreadPool::create(THREADS, "flaky", starter);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error(), expected);
    EXPECT_EQ(finished.load(), refused_at);
  }
}

TEST(ThreadPool, CreatedPoolRunsOnTheThreadsItsStarterGave) {
  std::atomic<int> started{0};
  auto created = ThreadPool::create(3, "made", [&](std::move_only_function<void()> body) {
    started.fetch_add(1);
    return std::thread(std::move(body));
  });
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(started.load(), 3);
  EXPECT_EQ((*created)->size(), 3u);
  EXPECT_EQ((*created)->submit([] { return current_thread_name().rfind("made-", 0); }).get(), 0u);
}

TEST(BlockingPool, RunBlockingOutcomes) {
  EXPECT_EQ(platform::runtime::run_blocking([] { return 7; }), 7);

  bool ran = false;
  EXPECT_TRUE(platform::runtime::run_blocking([&] { ran = true; }).has_value());
  EXPECT_TRUE(ran);

  auto thrown = platform::runtime::run_blocking([]() -> int { throw std::runtime_error("no such file"); });
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error(), "blocking task failed: no such file");

  // The job's own error is its value, apart from a failure of the job itself.
  auto own_error = platform::runtime::run_blocking([]() -> platform::Result<int> {
    return platform::fail("Path is outside the workspace.");
  });
  ASSERT_TRUE(own_error.has_value());
  ASSERT_FALSE(own_error->has_value());
  EXPECT_EQ(own_error->error(), "Path is outside the workspace.");

  auto where = platform::runtime::run_blocking([] { return current_thread_name(); });
  EXPECT_EQ(where->rfind("blocking-", 0), 0u) << *where;
}

TEST(BlockingPool, IsOneProcessWidePoolOfAtLeastFour) {
  EXPECT_EQ(&platform::runtime::blocking_pool(), &platform::runtime::blocking_pool());
  EXPECT_GE(platform::runtime::blocking_pool().size(), platform::runtime::BLOCKING_POOL_MIN_THREADS);
}

TEST(BlockingPool, NestedRunBlockingOnABusyPoolDoesNotDeadlock) {
  ThreadPool& pool = platform::runtime::blocking_pool();
  const int busy = static_cast<int>(pool.size());
  std::atomic<int> arrived{0};
  std::vector<std::future<int>> outer;
  for (int i = 0; i < busy; ++i) {
    outer.push_back(pool.submit([&arrived, busy] {
      // Hold every worker before asking for more blocking work.
      arrived.fetch_add(1);
      const auto give_up = std::chrono::steady_clock::now() + NEVER;
      while (arrived.load() < busy && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
      }
      return platform::runtime::run_blocking([] { return 1; }).value_or(0);
    }));
  }
  int total = 0;
  for (auto& future : outer) {
    ASSERT_EQ(future.wait_for(NEVER), std::future_status::ready);
    total += future.get();
  }
  EXPECT_EQ(total, busy);
}

}  // namespace
