// The coding-backend seam: its futures, and the contract the scripted
// backend keeps for the orchestrator's tests (cancelled work, feed items,
// unknown tools, several operations in flight at once).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/scripted_coding_backend.hpp"
#include "tavrin/backend/coding_backend.hpp"

namespace {

using namespace tavrin::backend;
using namespace std::chrono_literals;
using platform::Json;
using support::ScriptedCodingBackend;

// Covers three ways an operation can end: answered from another thread, its promise dropped
// unanswered, and its body throwing. The last two must reach the waiter as the same
// OPERATION_LOST_TEXT, so that a waiter gets an error in place of a hang or an exception.
TEST(BackendFuture, AnswersAcrossThreadsAndReportsALostOperation) {
  auto [promise, future] = make_backend_future<std::string>();
  // The thread takes the promise over and pauses first, so that the future is most likely moved,
  // and already waited on, before the answer comes.
  std::thread answer([promise = std::move(promise)]() mutable {
    std::this_thread::sleep_for(10ms);
    promise.resolve(std::string("map"));
  });
  // The future may be moved while its operation runs.
  BackendFuture<std::string> moved = std::move(future);
  EXPECT_EQ(moved.wait(), "map");
  answer.join();

  // Moving the promise into a block of its own ends its life at the closing brace, so the wait
  // that follows is on an operation nobody can answer any more.
  auto [dropped, orphan] = make_backend_future<int>();
  { auto gone = std::move(dropped); }
  EXPECT_EQ(orphan.wait().error(), OPERATION_LOST_TEXT);

  BackendFuture<void> thrown = run_backend_operation<void>("throws", []() -> platform::Result<void> {
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(thrown.wait().error(), OPERATION_LOST_TEXT);
}

// The body blocks on a gate that opens only after run_backend_operation has returned. If the body
// ran inside that call, set_value would never be reached and the test would hang.
TEST(BackendFuture, AnOperationReturnsAtOnceAndRunsOnItsOwnTask) {
  std::promise<void> go;
  // A shared future can be copied into the lambda and waited on through a const capture, which a
  // plain std::future does not allow.
  auto gate = go.get_future().share();
  BackendFuture<int> pending = run_backend_operation<int>("waits", [gate]() -> platform::Result<int> {
    gate.wait();
    return 7;
  });
  go.set_value();
  EXPECT_EQ(pending.wait(), 7);
}

TEST(ScriptedCodingBackend, CancelledWorkTokenStopsBeforeAnythingElse) {
  ScriptedCodingBackend backend;
  CancellationToken work;
  work.cancel();
  struct Case {
    std::string name;
    std::function<platform::Result<void>()> call;
  };
  // Reduces whatever result type an operation has to success or its error text, so that all the
  // calls fit one table.
  auto as_void = [](auto result) -> platform::Result<void> {
    if (!result) return platform::fail(result.error());
    return {};
  };
  // The lambdas only capture here; each operation starts when the loop invokes it, with the token
  // already cancelled.
  const std::vector<Case> cases = {
      {"attach", [&] { return as_void(backend.attach("/p", "ship", std::nullopt, "j", std::nullopt, work).wait()); }},
      {"begin_prep", [&] { return as_void(backend.begin_prep("j", "t", std::nullopt, work).wait()); }},
      {"install_framework",
       [&] { return as_void(backend.install_framework("j", "t", "next", ".", "Next", std::nullopt, work).wait()); }},
      {"run_prep_research",
       [&] { return as_void(backend.run_prep_research("j", "t", {"a.ts"}, {}, {}, {}, std::nullopt, work).wait()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = c.call();
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(is_cancelled_text(result.error()));
  }
  // One backend serves every case, so this single check shows that none of them was recorded.
  EXPECT_TRUE(backend.calls().empty());
}

TEST(ScriptedCodingBackend, AttachWithoutAnInitialMessageHasNoInitialTurn) {
  ScriptedCodingBackend backend;
  auto info = backend.attach("/work/p", "ship it", std::nullopt, "j", std::nullopt, CancellationToken()).wait();
  ASSERT_TRUE(info.has_value());
  EXPECT_FALSE(info->initial_turn.has_value());
  EXPECT_EQ(info->workspace_root, "/work/p");
  EXPECT_FALSE(info->slot_a_thread_id.empty());
}

TEST(ScriptedCodingBackend, FeedItemsGainTheJobAndThreadOnlyWhenObjects) {
  ScriptedCodingBackend backend;
  backend.tavrin_feed_push("j", "t", Json("just text"));
  // The item arrives with a jobId of its own, "stale", which must be replaced by the "j" of the
  // push, while "phase" is kept.
  backend.tavrin_feed_push("j", "t", Json{{"phase", "tool_start"}, {"jobId", "stale"}});
  const auto feed = backend.feed();
  ASSERT_EQ(feed.size(), 2u);
  EXPECT_EQ(feed[0].item, Json("just text"));
  EXPECT_EQ(feed[1].item, (Json{{"phase", "tool_start"}, {"jobId", "j"}, {"threadId", "t"}}));
}

TEST(ScriptedCodingBackend, RefusalsRunNothing) {
  ScriptedCodingBackend backend;
  auto tool = backend
                  .tavrin_workspace_tool("j", "t", "delete_everything", Json::object(), "call-1",
                                         BackendModelConfig{}, CancellationToken())
                  .wait();
  EXPECT_EQ(tool.error(), "Unknown Tavrin workspace tool: delete_everything");
  EXPECT_TRUE(backend.calls().empty());

  auto join = backend.run_dispatch_join("j", "t", "m", "", "", "", "round", "next", std::nullopt, CancellationToken())
                  .wait();
  EXPECT_EQ(join.error(), "dispatch join requires a backend model config");

  // A thread id of two spaces counts as missing.
  auto prep = backend.begin_prep("j", "  ", std::nullopt, CancellationToken()).wait();
  EXPECT_EQ(prep.error(), "begin_prep requires thread_id (lane bind).");

  // Several spellings are accepted, the dotted "research.codebase" and the underscored
  // "research_codebase" among them.
  for (const char* name : {"files_to_pass_coding_agent_this_turn", "inspect_file", "search_repo",
                           "research.codebase", "research_codebase"}) {
    EXPECT_TRUE(
        backend.tavrin_workspace_tool("j", "t", name, Json::object(), "c", BackendModelConfig{}, CancellationToken())
            .wait()
            .has_value())
        << name;
  }
}

// A parallel round keeps two sends in flight from two tasks; stopping one
// turn's work leaves the other to finish.
TEST(ScriptedCodingBackend, HeldSendsStayInFlightTogetherUntilReleasedOrCancelled) {
  ScriptedCodingBackend backend;
  // Has to come before the first send, or a send could finish before the test counts it as
  // waiting.
  backend.hold_sends();
  CancellationToken work_a;
  CancellationToken work_b;
  BackendFuture<TurnResult> a = backend.send_as_user_on_slot("j", "thread-a", "do A", "a", std::nullopt, work_a,
                                                             std::nullopt, "");
  // Starts as a failure with a text of its own, so a send that never wrote its result is told
  // apart from a cancelled one. The other thread writes it, and it is read only after the join.
  platform::Result<TurnResult> b_result = platform::fail("not run");
  std::thread other([&] {
    b_result = backend.send_as_user_on_slot("j", "thread-b", "do B", "b", std::nullopt, work_b, std::nullopt, "")
                   .wait();
  });
  // Polls until both sends are held, giving up after 1000 pauses of 1ms so that a send that never
  // arrives fails the next check and does not loop forever.
  for (int i = 0; i < 1000 && backend.sends_waiting() < 2; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(backend.sends_waiting(), 2u);

  // The hold is still on, so only the cancellation can end send B and let the join return. The
  // waiting count then goes from 2 to 1, which shows that A was left alone.
  work_b.cancel();
  other.join();
  EXPECT_EQ(b_result.error(), "cancelled");
  EXPECT_EQ(backend.sends_waiting(), 1u);

  backend.release_sends();
  auto a_result = a.wait();
  ASSERT_TRUE(a_result.has_value());
  EXPECT_EQ(a_result->thread_id, "thread-a");
  // The cancelled send is recorded too, as it was cancelled in flight; work whose token was
  // cancelled beforehand leaves no call.
  EXPECT_EQ(backend.calls().size(), 2u);
}

}  // namespace
