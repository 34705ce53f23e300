// The layout audit raced against the job's token: a slow audit never holds
// a cancelled job, a finished one gives its text or its error.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/runtime/cancellation_token.hpp"
#include "tavrin_host/quality_gate/layout_race.hpp"

namespace {

namespace qg = tavrin_host::quality_gate;
using namespace std::chrono_literals;
using platform::runtime::CancellationToken;

// An audit that does not return until the test lets it go.
struct HeldAudit {
  // Guards released. The wait in the audit gives the mutex up while it blocks, so release() can
  // take it from the test's thread.
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  // Atomic because the audit raises it without holding the mutex, while the test reads it from its
  // own thread.
  std::atomic<int> calls{0};

  // The flag changes under the mutex, so a waiter cannot see false and then miss the notify.
  // Called before the wait begins, it still works: the predicate is already true and the wait
  // returns at once.
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
};

TEST(LaneLayoutAudit, ASlowAuditLosesToTheToken) {
  auto held = std::make_shared<HeldAudit>();
  // The shared_ptr is captured by value since this audit is still blocked when lane_layout_audit
  // returns and may wake after the test body has ended; a reference to a local would dangle.
  qg::LayoutAuditor auditor = [held](std::string_view) -> platform::Result<std::string> {
    ++held->calls;
    std::unique_lock lock(held->mutex);
    held->cv.wait(lock, [&] { return held->released; });
    return std::string("late audit");
  };
  CancellationToken work;
  // The cancel needs a thread of its own because lane_layout_audit blocks this one. The 100 ms let
  // the audit start first, which the call count of 1 below relies on.
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    work.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto audit = qg::lane_layout_audit("thread-a", work, auditor);
  const auto waited = std::chrono::steady_clock::now() - started;
  stopper.join();
  ASSERT_FALSE(audit);
  EXPECT_EQ(audit.error(), qg::AUDIT_CANCELLED_TEXT);
  // The audit cannot end before release(), so returning at all means the token won. The bound is
  // wide to tolerate a slow machine.
  EXPECT_LT(waited, 5s);
  EXPECT_EQ(held->calls.load(), 1);
  // The dropped audit finishes on its own task, owning what it uses.
  held->release();
}

TEST(LaneLayoutAudit, AFinishedAuditWins) {
  struct Case {
    const char* name;
    platform::Result<std::string> answer;
  };
  const Case cases[] = {
      {"text", std::string("━━━ LAYOUT AUDIT ━━━")},
      {"error", platform::fail("No browser tab is open for this chat.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seen_lane;
    auto audit = qg::lane_layout_audit("thread-b", CancellationToken(),
                                       [&](std::string_view lane) -> platform::Result<std::string> {
                                         // Copied into a string because the view is only an
                                         // argument of the call, while the check runs after it.
                                         seen_lane = std::string(lane);
                                         return c.answer;
                                       });
    // Compares the whole Result, so the text and the error must both come through unchanged.
    EXPECT_EQ(audit, c.answer);
    EXPECT_EQ(seen_lane, "thread-b");
  }
}

TEST(LaneLayoutAudit, ACancelledJobIsNotAudited) {
  CancellationToken work;
  // Cancelled before the call, so the token has to be looked at before the auditor is started.
  work.cancel();
  bool called = false;
  auto audit = qg::lane_layout_audit("thread-a", work, [&](std::string_view) -> platform::Result<std::string> {
    called = true;
    return std::string("audit");
  });
  ASSERT_FALSE(audit);
  EXPECT_EQ(audit.error(), qg::AUDIT_CANCELLED_TEXT);
  EXPECT_FALSE(called);
}

}  // namespace
