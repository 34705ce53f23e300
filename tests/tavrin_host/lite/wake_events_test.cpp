// The wake ledger and the settle of a Lite takeover, against the real
// controller and a recording window.

#include "tavrin_host/lite/wake_events.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host_chat_turn/turn_commands.hpp"
#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "tavrin_host/commands/registration.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace {

using platform::Json;
using tavrin_host::lite::WakeActor;
using tavrin_host::lite::WakeResult;
using Usage = llm::usage::LlmUsage;
namespace lite = tavrin_host::lite;
namespace loop = host_chat_turn::loop;

// The table holds the host's real commands, so a test can invoke one by name as a window would. It
// is built inside a member initializer of the fixture, where an ASSERT cannot return from, so a
// failed registration throws and fails the test at construction.
std::shared_ptr<const app_shell::CommandTable> host_routes() {
  auto table = std::make_shared<app_shell::CommandTable>();
  if (auto added = tavrin_host::register_tavrin_host_commands(*table); !added) throw std::runtime_error(added.error());
  return table;
}

class LiteWakeEvents : public ::testing::Test {
 public:
  // The turn bus goes into the app state first, then the controller. The bus is then read back
  // from that state, so a window binding made through `bus_` is the one the code under test sees.
  LiteWakeEvents() {
    host_chat_turn::manage_turn_bus(*app_.state);
    controller_ = tavrin_host::manage_tavrin_host(*app_.state, {});
    bus_ = app_.state->get<turn_bus::HostTurnDispatch>();
  }

  app_shell::AppHandle app() const { return app_.handle(); }

  // Builds every piece of job state that a settle has to take down: the record, the window
  // binding, the supervisor's gate and the task handle. An ASSERT failing here ends only this
  // helper; the calling test carries on.
  void start_lite(const std::string& id) {
    // The intent and the folder matter later: the finished event must repeat "Ship the board" and
    // "/tmp/project", though the settle call is passed neither.
    controller_->upsert_running(app(), id, "Ship the board", "/tmp/project", "main", "virelo_host", "lite");
    controller_->set_thread_id(app(), id, "thread-A");
    bus_->bind_job_window(id, "main");
    auto controls = controller_->supervisor().start(id);
    ASSERT_TRUE(controls) << controls.error();
    // The handle's callback does nothing, since no task runs behind it; the tests only ask whether
    // the controller still holds a handle.
    controller_->store_handle(id, tavrin_host::JobTaskHandle{[] {}});
  }

  // Settles the shell before reading its record, then returns matching payloads in recorded order.
  // Only "main" is read, the window `start_lite` binds, so an event sent to another window shows
  // up here as a missing one.
  std::vector<Json> events(std::string_view name) {
    app_.shell->settle();
    std::vector<Json> out;
    for (const auto& e : app_.shell->events("main")) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }

  // A failed read is reported as a test failure and gives an empty list, because ASSERT cannot be
  // used in a function that returns a value. Check the size before indexing when the list could be
  // empty.
  std::vector<tavrin::ledger::AutopilotWakeEvent> wakes(const std::string& id) {
    auto list = controller_->wakes_for_job(id);
    EXPECT_TRUE(list) << list.error();
    return list ? *list : std::vector<tavrin::ledger::AutopilotWakeEvent>{};
  }

  // Members are built in this order and destroyed in reverse, so the temporary home exists before
  // the app starts and is still there while the app shuts down.
  support::TempHome home_;
  support::RecordingApp app_ = support::RecordingApp::start(host_routes());
  std::shared_ptr<tavrin_host::TavrinHostController> controller_;
  std::shared_ptr<turn_bus::HostTurnDispatch> bus_;
};

Usage usage(std::uint32_t prompt, std::uint32_t completion, std::uint32_t total, std::uint32_t cached, double cost) {
  Usage out;
  out.prompt_tokens = prompt;
  out.completion_tokens = completion;
  out.total_tokens = total;
  out.cached_tokens = cached;
  out.cost = cost;
  return out;
}

// Opening stores a Running entry, and emitting overwrites that entry under the same wake id
// instead of adding another. The ledger therefore holds one wake throughout, while the window
// receives one event for each of the two stages.
TEST_F(LiteWakeEvents, AnOpenedWakeIsReplacedInPlaceByItsEmissionAndTheWindowSeesBoth) {
  start_lite("j1");
  const std::vector<llm::ChatMessage> sent{llm::ChatMessage::bare("system", "mint"),
                                           llm::ChatMessage::bare("user", "the chat")};
  auto open = lite::open_lite_wake(*controller_, app(), "j1", "thread-A", WakeActor::LiteIntent, "m/1", sent);
  // Copied now because `open` is moved into the emission below and must not be read after that.
  const std::string wake_id = open.event.wake_id;
  ASSERT_EQ(wakes("j1").size(), 1u);
  EXPECT_EQ(wakes("j1")[0].result, WakeResult::Running);

  // One message where the opening had two, so the size check below can tell a replaced list from
  // one that was kept or appended to.
  const std::vector<llm::ChatMessage> final_messages{llm::ChatMessage::bare("user", "only this")};
  lite::emit_lite_wake(*controller_, app(), std::move(open), "j1", "thread-A", final_messages,
                       usage(10, 5, 15, 2, 0.25), "thought", WakeResult::Ok, std::nullopt, "minted",
                       {}, Json{{"outcome_intent", "x"}}, R"({"outcome_intent":"x"})");

  const auto list = wakes("j1");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].wake_id, wake_id);
  EXPECT_EQ(list[0].result, WakeResult::Ok);
  EXPECT_EQ(list[0].actor, WakeActor::LiteIntent);
  EXPECT_EQ(list[0].model, "m/1");
  EXPECT_EQ(list[0].messages.size(), 1u);
  EXPECT_EQ(list[0].result_summary, "minted");
  EXPECT_EQ(list[0].reasoning, "thought");
  EXPECT_EQ(list[0].usage, usage(10, 5, 15, 2, 0.25));
  EXPECT_EQ(list[0].structured_output, (Json{{"outcome_intent", "x"}}));
  EXPECT_EQ(list[0].coding_thread_id, "thread-A");

  const auto sent_events = events("virelo://tavrin-wake");
  ASSERT_EQ(sent_events.size(), 2u);
  EXPECT_EQ(sent_events[0]["wakeId"], wake_id);
  EXPECT_EQ(sent_events[0]["result"], "running");
  EXPECT_EQ(sent_events[1]["wakeId"], wake_id);
  EXPECT_EQ(sent_events[1]["result"], "ok");
}

// The event handed back and the stored one differ here: the two-space thread id counts as none in
// the returned event, while the ledger's copy carries "thread-A", which `start_lite` set on the
// job.
TEST_F(LiteWakeEvents, ABlankThreadLeavesTheWakeWithoutOneAndTheControllerFillsItFromTheJob) {
  start_lite("j1");
  auto open = lite::open_lite_wake(*controller_, app(), "j1", "  ", WakeActor::LiteProxy, "m", {});
  EXPECT_FALSE(open.event.coding_thread_id.has_value());
  EXPECT_EQ(wakes("j1")[0].coding_thread_id, "thread-A");
}

// The counters are unsigned, so a plain 10 - 30 would wrap to a huge number instead of stopping at
// 0.
TEST(LiteUsageLess, SubtractsCounterByCounterAndNeverGoesBelowZero) {
  struct Case {
    const char* name;
    Usage total;
    Usage spent;
    Usage expected;
  };
  // The mixed case shows that each counter is clamped on its own: completion 1 - 9 gives 0, while
  // the total is 51 - 19 = 32 and is not rebuilt from prompt plus completion, which would be 40.
  const Case cases[] = {
      {"larger turn", usage(100, 50, 150, 20, 1.5), usage(30, 10, 40, 5, 0.5), usage(70, 40, 110, 15, 1.0)},
      {"smaller turn", usage(10, 5, 15, 0, 0.1), usage(30, 10, 40, 5, 0.5), usage(0, 0, 0, 0, 0.0)},
      {"equal", usage(7, 7, 14, 1, 0.2), usage(7, 7, 14, 1, 0.2), usage(0, 0, 0, 0, 0.0)},
      {"mixed", usage(50, 1, 51, 0, 0.0), usage(10, 9, 19, 3, 0.3), usage(40, 0, 32, 0, 0.0)},
  };
  for (const auto& c : cases) {
    const Usage got = lite::usage_less(c.total, c.spent);
    EXPECT_EQ(got.prompt_tokens, c.expected.prompt_tokens) << c.name;
    EXPECT_EQ(got.completion_tokens, c.expected.completion_tokens) << c.name;
    EXPECT_EQ(got.total_tokens, c.expected.total_tokens) << c.name;
    EXPECT_EQ(got.cached_tokens, c.expected.cached_tokens) << c.name;
    EXPECT_DOUBLE_EQ(got.cost, c.expected.cost) << c.name;
    EXPECT_GE(got.cost, 0.0) << c.name;
  }
}

// A coding turn goes to the ledger in one call, without an opening. The proxy's usage is
// subtracted from the receipt's so the same tokens are not counted under two wakes.
TEST_F(LiteWakeEvents, ACodingTurnIsPushedOnceCompleteWithItsStatusAndUsageLessTheProxys) {
  start_lite("j1");
  struct Case {
    loop::TurnStatus status;
    std::optional<std::string> error;
    WakeResult expected;
  };
  const Case cases[] = {{loop::TurnStatus::complete, std::nullopt, WakeResult::Ok},
                        {loop::TurnStatus::failed, "provider broke", WakeResult::Failed},
                        {loop::TurnStatus::cancelled, "Stopped by you.", WakeResult::Cancelled}};
  for (const auto& c : cases) {
    loop::TurnResult turn;
    turn.status = c.status;
    turn.message = c.error;
    turn.turn_id = "turn-9";
    turn.assistant_text = "Built the grid.";
    // Less the proxy's usage below, this leaves 100 - 30 = 70 prompt tokens, 20 - 30 held at 0 for
    // completion, 120 - 60 = 60 in total and a cost of 0.3.
    turn.receipt.usage = usage(100, 20, 120, 0, 0.4);
    lite::emit_lite_coding_wake(*controller_, app(), "j1", "thread-A", "m/code", "Build the grid.",
                                usage(30, 30, 60, 0, 0.1), turn, std::chrono::steady_clock::now());
    // All three cases share one job, so the newest wake is the last in its list.
    const auto last = wakes("j1").back();
    EXPECT_EQ(last.actor, WakeActor::Coding);
    EXPECT_EQ(last.result, c.expected);
    EXPECT_EQ(last.error, c.error);
    EXPECT_EQ(last.turn_id, "turn-9");
    EXPECT_EQ(last.result_summary, "Built the grid.");
    ASSERT_EQ(last.messages.size(), 1u);
    EXPECT_EQ(last.messages[0].role, "user");
    EXPECT_EQ(last.messages[0].content, "Build the grid.");
    EXPECT_EQ(last.usage.prompt_tokens, 70u);
    EXPECT_EQ(last.usage.completion_tokens, 0u);
    EXPECT_EQ(last.usage.total_tokens, 60u);
    // 0.4 and 0.1 have no exact binary form, so the difference is compared with a tolerance.
    EXPECT_NEAR(last.usage.cost, 0.3, 1e-9);
  }
  // All three turns carry the id "turn-9" and still make three entries: a repeated turn id does
  // not replace an earlier wake.
  EXPECT_EQ(wakes("j1").size(), 3u);
  // Never opened first: one event per turn.
  EXPECT_EQ(events("virelo://tavrin-wake").size(), 3u);
}

// Three wakes are finished and a fourth is left open. The rollup covers the three, giving 30
// prompt tokens, 6 cached tokens and a cost of 1.5, yet the ledger keeps all four.
TEST_F(LiteWakeEvents, SettleRollsUpFinishedWakesOnlyAndAnnouncesTheEnd) {
  start_lite("j1");
  for (int i = 0; i < 3; ++i) {
    auto open = lite::open_lite_wake(*controller_, app(), "j1", "thread-A", WakeActor::LiteProxy, "m", {});
    lite::emit_lite_wake(*controller_, app(), std::move(open), "j1", "thread-A", {}, usage(10, 1, 11, 2, 0.5), "",
                         WakeResult::Ok, std::nullopt, "", {}, std::nullopt, "");
  }
  (void)lite::open_lite_wake(*controller_, app(), "j1", "thread-A", WakeActor::LiteInterject, "m", {});

  lite::settle_lite(app(), *controller_, "j1", "done", "Delivered.", std::nullopt, std::nullopt, 4);

  // The record, handle, window binding and gate must all be gone, or a settled job would still
  // look live to one of their readers.
  EXPECT_FALSE(controller_->record("j1"));
  EXPECT_FALSE(controller_->has_handle("j1"));
  EXPECT_FALSE(bus_->window_for_job("j1"));
  EXPECT_FALSE(controller_->supervisor().gate("j1"));
  const auto finished = events("virelo://tavrin-lite-finished");
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["kind"], "codingTavrinLiteFinished");
  EXPECT_EQ(finished[0]["jobKind"], "lite");
  EXPECT_EQ(finished[0]["status"], "done");
  EXPECT_EQ(finished[0]["summary"], "Delivered.");
  // The job ran on "thread-A", but the settle was given no thread, and the event says so: unlike
  // an opened wake, it is not filled in from the job.
  EXPECT_TRUE(finished[0]["threadId"].is_null());
  // Intent and folder are not arguments of the settle and the record is gone afterwards, so they
  // have to be read before the job is removed.
  EXPECT_EQ(finished[0]["outcomeIntent"], "Ship the board");
  EXPECT_EQ(finished[0]["projectFolder"], "/tmp/project");
  EXPECT_EQ(finished[0]["rounds"], 4);
  EXPECT_EQ(finished[0]["usage"]["wakeCount"], 3);
  EXPECT_EQ(finished[0]["usage"]["promptTokens"], 30);
  EXPECT_EQ(finished[0]["usage"]["cachedTokens"], 6);
  EXPECT_DOUBLE_EQ(finished[0]["usage"]["cost"].get<double>(), 1.5);
  EXPECT_TRUE(finished[0]["pauseReason"].is_null());
  // The wake list outlives the job.
  EXPECT_EQ(wakes("j1").size(), 4u);
}

// Twice MAX - 1 and twice 3,000,000,000 both exceed 32 bits and must stop at MAX, while the total,
// 1 + 1 = 2, is summed separately and stays exact. Failed wakes count towards the rollup too.
TEST_F(LiteWakeEvents, TheRollupSaturatesInsteadOfWrapping) {
  start_lite("j1");
  constexpr auto MAX = std::numeric_limits<std::uint32_t>::max();
  for (int i = 0; i < 2; ++i) {
    auto open = lite::open_lite_wake(*controller_, app(), "j1", "thread-A", WakeActor::LiteProxy, "m", {});
    lite::emit_lite_wake(*controller_, app(), std::move(open), "j1", "thread-A", {},
                         usage(MAX - 1, 3'000'000'000u, 1, 0, 0.0), "", WakeResult::Failed, "x", "", {},
                         std::nullopt, "");
  }
  const auto rollup = lite::lite_usage_rollup(*controller_, "j1");
  EXPECT_EQ(rollup.prompt_tokens, MAX);
  EXPECT_EQ(rollup.completion_tokens, MAX);
  EXPECT_EQ(rollup.total_tokens, 2u);
  EXPECT_EQ(rollup.wake_count, 2u);
}

// A cancel can be followed by the loop's own settle of the same job. That second settle must
// neither announce another end nor leave a handle or a window binding behind.
TEST_F(LiteWakeEvents, ASettleAfterTheUsersCancelKeepsCancelledAndSendsNoSecondFinishedEvent) {
  start_lite("j1");
  auto cancelled = app_.shell->invoke("main", "virelo_tavrin_cancel_job", Json{{"request", {{"jobId", "j1"}}}});
  ASSERT_TRUE(cancelled) << cancelled.error();
  const auto by_cancel = events("virelo://tavrin-lite-finished");
  ASSERT_EQ(by_cancel.size(), 1u);
  EXPECT_EQ(by_cancel[0]["status"], "cancelled");
  EXPECT_EQ(by_cancel[0]["summary"], "Task Ready to Begin");

  // The status and summary differ from the cancel's.
  lite::settle_lite(app(), *controller_, "j1", "failed", "Tavrin Lite failed: boom", std::nullopt, "thread-A", 2);

  EXPECT_EQ(events("virelo://tavrin-lite-finished").size(), 1u);
  EXPECT_FALSE(controller_->has_handle("j1"));
  EXPECT_FALSE(bus_->window_for_job("j1"));
}

}  // namespace
