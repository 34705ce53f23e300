// Provider recovery of a Lite takeover: which failures are retried, which
// park the job until the user resumes or cancels it, and what the window
// hears meanwhile. Runs against the real controller and the job's real gate.

#include "tavrin_host/lite/recovery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/recording_window_shell.hpp"
#include "support/temp_home.hpp"
#include "tavrin_host/commands/registration.hpp"

namespace {

namespace lite = tavrin_host::lite;
using namespace std::chrono_literals;
using platform::Json;
using tavrin::seals::PauseReason;
using Kind = lite::LiteRecover::Kind;

std::shared_ptr<const app_shell::CommandTable> recovery_test_routes() {
  auto table = std::make_shared<app_shell::CommandTable>();
  if (auto added = tavrin_host::register_tavrin_host_commands(*table); !added) throw std::runtime_error(added.error());
  return table;
}

TEST(LiteParkSummary, TheReasonsTextThenTheTrimmedDetail) {
  struct Case {
    PauseReason reason;
    std::string detail;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {PauseReason::User, "", "Paused by you."},
      {PauseReason::Tokens, "  quota gone ", "Paused. Provider credits or token limit. quota gone"},
      {PauseReason::Provider, "\n\t", "Paused. Model provider error."},
      {PauseReason::Disconnect, "x", "Paused. Virelo disconnected. x"},
      {PauseReason::Error, "", "Paused. Recoverable error."},
  };
  for (const Case& c : cases) EXPECT_EQ(lite::park_lite_summary(c.reason, c.detail), c.summary);
}

class LiteRecovery : public ::testing::Test {
 public:
  LiteRecovery() {
    controller_ = tavrin_host::manage_tavrin_host(*app_.state, {});
    controller_->upsert_running(app_.handle(), "job", "Ship it", "/p", "main", "virelo_host", "lite");
    controller_->set_lite_thread(app_.handle(), "job", "chat");
    auto controls = controller_->supervisor().start("job");
    if (!controls) throw std::runtime_error(controls.error());
    cancel_ = controls->cancel;
    work_ = controls->work;
    gate_.emplace(controls->gate);
  }

  lite::LiteRecover recover(const std::string& error, bool& flag) {
    return lite::recover_lite_provider(app_.handle(), *controller_, *gate_, "job", std::string("chat"), error, flag,
                                       cancel_, work_, 3);
  }

  std::vector<Json> lite_events() {
    app_.shell->settle();
    std::vector<Json> out;
    for (const auto& e : app_.shell->events("main")) {
      if (e.name == "virelo://tavrin-lite-finished") out.push_back(e.payload);
    }
    return out;
  }

  // The gate reads parked a moment before the paused event is emitted: a
  // test reads the event only once both are so.
  bool parked_and_told() {
    return gate_->state() == tavrin::supervisor::JOB_PARKED && !lite_events().empty();
  }

  // Cancels the job when a test leaves early, so that its parked call ends
  // and the test fails instead of waiting on it for ever. Declared after the
  // call's future, so that it is done before the future waits.
  struct EndsParkedCall {
    LiteRecovery& test;
    ~EndsParkedCall() { (void)test.controller_->supervisor().cancel("job"); }
  };

  static bool wait_for(const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return ready();
  }

  support::TempHome home_{"lite-recovery"};
  support::RecordingApp app_ = support::RecordingApp::start(recovery_test_routes());
  std::shared_ptr<tavrin_host::TavrinHostController> controller_;
  platform::runtime::CancellationToken cancel_;
  platform::runtime::CancellationToken work_;
  std::optional<tavrin::supervisor::JobPauseGate> gate_;
};

TEST_F(LiteRecovery, AFirstRecoverableFailureRetriesAtOnceAndOthersAreFinal) {
  struct Case {
    std::string error;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"virelo.credits_required: top up", Kind::RetryNow},
      {"connection reset by peer", Kind::RetryNow},
      {"request timed out", Kind::RetryNow},
      {"invalid structured output: missing field `why` (12 bytes)", Kind::Fail},
      {"Takeover needs a conversation or a briefing for Tavrin.", Kind::Fail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    bool flag = false;
    const lite::LiteRecover answer = recover(c.error, flag);
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(flag, c.kind == Kind::RetryNow);
    if (c.kind == Kind::Fail) {
      EXPECT_EQ(answer.error, c.error);
    }
  }
  // Nothing was parked or announced.
  EXPECT_EQ(controller_->record("job")->status, "running");
  EXPECT_TRUE(lite_events().empty());
}

TEST_F(LiteRecovery, CancelledWorkAnswersCancelledWithoutLookingAtTheError) {
  bool flag = true;
  ASSERT_EQ(gate_->cancel(), tavrin::supervisor::CancelRequestResult::Cancelled);
  EXPECT_EQ(recover("anything at all", flag).kind, Kind::Cancelled);
  EXPECT_TRUE(lite_events().empty());
}

// The person's pause cut the step off: whatever the error, the takeover
// parks as paused by the person and the step is taken up again on resume.
TEST_F(LiteRecovery, WorkStoppedByThePersonsPauseParksUntilTheResume) {
  bool flag = true;
  ASSERT_EQ(gate_->request_pause(), tavrin::supervisor::PauseRequestResult::Requested);
  auto parked = std::async(std::launch::async, [&] { return recover("anything at all", flag); });
  EndsParkedCall ends{*this};
  ASSERT_TRUE(wait_for([&] { return parked_and_told(); }));
  EXPECT_EQ(controller_->record("job")->status, "paused");
  auto events = lite_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["status"], "paused");
  EXPECT_EQ(events[0]["pauseReason"], "user");
  EXPECT_EQ(events[0]["summary"], "Paused by you.");
  ASSERT_EQ(controller_->supervisor().resume("job"), tavrin::supervisor::ResumeRequestResult::Resumed);
  EXPECT_EQ(parked.get().kind, Kind::Resumed);
  EXPECT_FALSE(work_.is_cancelled());
  EXPECT_EQ(lite_events().back()["status"], "resumed");
}

TEST_F(LiteRecovery, TheSecondFailureParksUntilTheResumeThenRetriesOnceMore) {
  bool flag = true;  // a retry already happened
  auto parked = std::async(std::launch::async, [&] { return recover("virelo.credits_required: top up  ", flag); });
  EndsParkedCall ends{*this};
  ASSERT_TRUE(wait_for([&] { return parked_and_told(); }));
  auto record = controller_->record("job");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "paused");
  EXPECT_EQ(record->summary, "Paused. Provider credits or token limit. virelo.credits_required: top up");
  EXPECT_EQ(record->rounds, 3u);
  auto events = lite_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["status"], "paused");
  EXPECT_EQ(events[0]["pauseReason"], "tokens");
  EXPECT_EQ(events[0]["threadId"], "chat");
  EXPECT_EQ(events[0]["rounds"], 3);
  EXPECT_EQ(parked.wait_for(50ms), std::future_status::timeout) << "the task waits while parked";

  const platform::runtime::CancellationToken old_work = work_;
  ASSERT_EQ(controller_->supervisor().resume("job"), tavrin::supervisor::ResumeRequestResult::Resumed);
  EXPECT_EQ(parked.get().kind, Kind::Resumed);
  EXPECT_FALSE(flag);
  EXPECT_FALSE(work_.is_cancelled());
  EXPECT_TRUE(old_work.is_cancelled());
  events = lite_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["status"], "resumed");
  EXPECT_EQ(events[1]["summary"], "");
  EXPECT_TRUE(events[1]["pauseReason"].is_null());

  // After the resume the same failure is retried once again before parking.
  EXPECT_EQ(recover("connection refused", flag).kind, Kind::RetryNow);
}

TEST_F(LiteRecovery, CancellingAParkedTakeoverEndsTheWaitWithoutAResume) {
  bool flag = true;
  auto parked = std::async(std::launch::async, [&] { return recover("upstream timed out", flag); });
  EndsParkedCall ends{*this};
  ASSERT_TRUE(wait_for([&] { return parked_and_told(); }));
  EXPECT_EQ(lite_events().at(0)["pauseReason"], "provider");
  ASSERT_EQ(controller_->supervisor().cancel("job"), tavrin::supervisor::CancelRequestResult::Cancelled);
  EXPECT_EQ(parked.get().kind, Kind::Cancelled);
  EXPECT_EQ(lite_events().size(), 1u) << "no resumed event";
}

}  // namespace
