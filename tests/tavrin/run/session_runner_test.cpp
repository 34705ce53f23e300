// Whole runs of a job against the scripted coding backend and the scripted
// model server: a fresh start to a close, a resume from a seal, a pause in
// the middle of a coding send, a disconnect, and a close challenged once
// while a check fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_model_server.hpp"
#include "support/scripted_coding_backend.hpp"
#include "support/temp_home.hpp"
#include "tavrin/run/session_runner.hpp"

namespace {

using namespace std::chrono_literals;
using platform::Json;
using support::chunk_event;
using support::FakeModelServer;
using support::tool_call_delta;
using tavrin::outcomes::TavrinReceipt;
using tavrin::outcomes::TavrinStatus;
using tavrin::run::ReplaceReconOutput;
using tavrin::seals::PendingFlight;
using Reply = FakeModelServer::Reply;

// Streams one complete tool call in a single chunk, then an empty delta whose finish reason is
// "tool_calls". The arguments travel as dumped JSON text inside the call, not as a nested object.
Reply runner_tool_reply(const std::string& name, const Json& arguments) {
  return Reply::sse({chunk_event(tool_call_delta(0, "call-" + name, name, arguments.dump())),
                     chunk_event(Json::object(), std::string("tool_calls"))});
}
// A wake answered with this tool makes the runner send the text to the coding agent, while a close
// tool ends the job.
Reply runner_handoff(const std::string& text) {
  return runner_tool_reply("files_to_pass_coding_agent_this_turn",
                           Json{{"instructions_to_coding_agent_this_turn", text}});
}
Reply runner_close(const std::string& tool, const Json& arguments) { return runner_tool_reply(tool, arguments); }

// Holds the scripted backend and model server together with what the run's callbacks record. A
// test queues its model replies in the order the wakes will use them, runs the session to its end
// on the test thread, and then looks at the receipt, the backend calls and the seal on disk.
class TavrinRunnerIntegration : public ::testing::Test {
 protected:
  TavrinRunnerIntegration() {
    brief_.project_folder = "/work/proj";
    brief_.outcome_intent = "Build a cart";
    brief_.brain_root = brain_.text();
    // Work hangs below cancel, so cancelling the job also stops the work, whereas a pause can stop
    // the work and leave cancel untouched. That difference separates a paused receipt from a
    // cancelled one.
    tokens_.work = tokens_.cancel.child();
  }

  // No seal means a fresh start, and a seal means a resume. The callbacks capture the fixture, so
  // they must not be called after it is gone.
  tavrin::run::SessionRunInputs inputs(std::optional<tavrin::seals::TavrinSeal> seal = std::nullopt) {
    tavrin::run::SessionRunInputs in{backend_,
                                     tavrin::brief::DriverLlm::virelo_host("sk-test", "orch/model", server_.endpoint()),
                                     "job-7",
                                     brief_,
                                     std::move(seal),
                                     tokens_,
                                     std::nullopt,
                                     [this](const std::string& thread) { threads_.push_back(thread); },
                                     [this](tavrin::ledger::AutopilotWakeEvent event) {
                                       // Events can be recorded while other threads are active, so
                                       // the list is guarded during the run. The tests read it
                                       // without the lock once the run has returned.
                                       std::lock_guard lock(mutex_);
                                       events_.push_back(std::move(event));
                                       // The hook runs with the mutex held, so it must not lock it
                                       // again; cancelling tokens from here is fine.
                                       if (on_event_) on_event_();
                                     },
                                     recon_};
    // Keeps tests that go through retries from waiting out a real pause.
    in.wake_tuning.retry_pause = 1ms;
    in.wake_tuning.stream = llm::StreamTuning{.time_divisor = 4};
    return in;
  }

  // Builds a job with one finished exchange on slot "a" of thread "thread-a". The given rounds are
  // the starting count, so a receipt reports them plus the rounds of the new run. Its stored pause
  // reason is User, which lets a test notice when a later seal replaces it.
  tavrin::seals::TavrinSeal sealed_job(std::uint32_t rounds) const {
    tavrin::session::TavrinSession session;
    session.coding_thread_id = "thread-a";
    session.push_user_slot("First step", std::string("a"));
    session.record_agent_turn_slot("Did the first step.", {}, std::nullopt, std::nullopt, std::string("a"));
    tavrin::prep::PrepReceipt prep;
    prep.current_world_state = "/\n  src/\n";
    prep.workspace_had_source_files = true;
    return tavrin::seals::TavrinSeal::create("job-7", brief_.project_folder, brief_.outcome_intent, "", rounds,
                                             tavrin::seals::PauseReason::User, session, prep, "orch/model");
  }

  std::vector<std::string> operations() const {
    std::vector<std::string> out;
    for (const auto& call : backend_.calls()) out.push_back(call.operation);
    return out;
  }
  // Keeps just the sends made as the user, in order, so a test can compare the exact instructions
  // that reached the coding agent.
  std::vector<std::string> sent_messages() const {
    std::vector<std::string> out;
    for (const auto& call : backend_.calls()) {
      if (call.operation == "send_as_user_on_slot") out.push_back(call.detail["message"]);
    }
    return out;
  }

  void pause_now() {
    // Pause is set before the work is cancelled, so code that is woken by the stopped work already
    // finds the reason for it.
    tokens_.pause.cancel();
    tokens_.work.cancel();
  }

  // Seals are written under this folder, which is why tests read them back through its path.
  support::TempDir brain_{"vv-runner"};
  FakeModelServer server_;
  support::ScriptedCodingBackend backend_;
  tavrin::brief::TavrinBrief brief_;
  tavrin::outcomes::LiveTokens tokens_;
  // Stands in for the recon step without asking the model server, so each queued reply is left for
  // a wake. The sealed intent differs from the one in the brief, which shows later whose text the
  // wakes use.
  tavrin::run::ReconHook recon_ = [](const tavrin::brief::DriverLlm&, const tavrin::brief::TavrinBrief&,
                                     const std::string&, bool, const platform::runtime::CancellationToken&,
                                     const tavrin::events::WakeSink&, const std::optional<std::string>&) {
    ReplaceReconOutput out;
    out.sealed_outcome_intent = "  Ship a checkout page  ";
    out.responsibilities_map = "  ";
    out.prep_done = true;
    return platform::Result<ReplaceReconOutput>(std::move(out));
  };
  std::vector<std::string> threads_;
  std::mutex mutex_;
  std::vector<tavrin::ledger::AutopilotWakeEvent> events_;
  // Empty unless a test sets it, and called after each recorded event.
  std::function<void()> on_event_;
};

TEST_F(TavrinRunnerIntegration, FreshStartRunsToAClose) {
  server_.push(runner_handoff("Build the cart"));
  server_.push(runner_close("mark_outcome_as_fully_delivered", Json{{"summary", "Cart shipped"}}));
  const auto receipt = tavrin::run::run_tavrin_session(inputs());
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ(receipt->status, TavrinStatus::Done);
  EXPECT_EQ(receipt->summary, "Cart shipped");
  // The wake that hands off and the wake that closes count one round each; the coding turn between
  // them adds none.
  EXPECT_EQ(receipt->rounds, 2u);
  EXPECT_EQ(receipt->coding_thread_id, "thread-a");
  EXPECT_FALSE(receipt->sealed);
  // The thread is reported exactly once, although both wakes belong to it.
  EXPECT_EQ(threads_, std::vector<std::string>{"thread-a"});
  EXPECT_EQ(sent_messages(), std::vector<std::string>{"Build the cart"});
  ASSERT_EQ(server_.requests().size(), 2u);
  // The recon's sealed intent replaced the brief's for the wakes.
  EXPECT_NE(server_.requests()[0].body["messages"].dump().find("Ship a checkout page"), std::string::npos);
  EXPECT_EQ(server_.requests()[0].body["messages"].dump().find("Build a cart"), std::string::npos);
  // The second wake saw the coding agent's reply.
  EXPECT_NE(server_.requests()[1].body["messages"].dump().find("Done."), std::string::npos);
}

TEST_F(TavrinRunnerIntegration, FreshStartFailures) {
  struct Case {
    std::string name;
    bool cancelled = false;
    std::optional<std::string> attach_error;
    std::string map = "/\n  src/\n";
    bool hook = true;
    std::string error;  // empty: a cancelled receipt
    std::vector<std::string> threads;
  };
  // The thread lists show how far each start came. The thread is reported right after a successful
  // attach, before the map and the recon hook are checked, so the last two cases fail with
  // "thread-a" already announced. A map of mere whitespace counts as missing.
  const std::vector<Case> cases = {
      {"cancelled before anything", true, std::nullopt, "/\n", true, "", {}},
      {"attach failed", false, "no window", "/\n", true, "Tavrin could not attach coding backend: no window", {}},
      {"blank workspace map", false, std::nullopt, " \n ", true,
       "Tavrin attach did not include the chat-packet workspace map.", {"thread-a"}},
      {"no recon hook", false, std::nullopt, "/\n", false, "Tavrin fresh start requires mise en place prep.",
       {"thread-a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A backend for each case keeps the attach script and the recorded calls of one from leaking
    // into the next.
    support::ScriptedCodingBackend backend;
    if (c.attach_error) {
      backend.script_attach(platform::fail(*c.attach_error));
    } else {
      backend.script_attach(tavrin::backend::AttachInfo{std::nullopt, "thread-a", "/work/proj", c.map, std::nullopt,
                                                        true});
    }
    // A cancelled token stays cancelled, so the first case would spoil the others if they shared
    // the fixture's tokens.
    tavrin::outcomes::LiveTokens tokens;
    tokens.work = tokens.cancel.child();
    if (c.cancelled) tokens.cancel.cancel();
    threads_.clear();
    auto in = inputs();
    // Driver, brief and sinks come from the fixture, while backend, tokens and hook are the ones
    // this case set up.
    tavrin::run::SessionRunInputs run_in{backend, in.driver, in.job_id, in.brief, std::nullopt, tokens,
                                         std::nullopt, in.thread_sink, in.wake_sink,
                                         c.hook ? recon_ : tavrin::run::ReconHook{}};
    const auto receipt = tavrin::run::run_tavrin_session(std::move(run_in));
    if (c.error.empty()) {
      ASSERT_TRUE(receipt) << receipt.error();
      EXPECT_EQ(receipt->status, TavrinStatus::Cancelled);
      EXPECT_EQ(receipt->rounds, 0u);
      // Cancellation is noticed before attaching, so the backend sees no call at all.
      EXPECT_TRUE(backend.calls().empty());
    } else {
      ASSERT_FALSE(receipt);
      EXPECT_EQ(receipt.error(), c.error);
    }
    EXPECT_EQ(threads_, c.threads);
  }
  // The cases share one model server, so this covers them together: none of them got as far as a
  // wake.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(TavrinRunnerIntegration, ResumeDeliversThePendingFlightBeforeTheNextWake) {
  auto seal = sealed_job(3);
  // A flight stored in the seal is a message that was on its way to slot "a" when the job stopped.
  seal.pending_flight = PendingFlight::message("Finish the form", "a");
  // One reply is enough, since the pending message goes out as stored and needs no wake to write
  // it again.
  server_.push(runner_close("blocked", Json{{"summary", "Needs an API key"}, {"blocker", "  "}}));
  const auto receipt = tavrin::run::run_tavrin_session(inputs(seal));
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ(receipt->status, TavrinStatus::Blocked);
  EXPECT_EQ(receipt->blocker, "Needs an API key");  // a blank blocker gives the summary
  EXPECT_EQ(receipt->rounds, 4u);                    // the redelivery is not a round
  // The send must come straight after the attach, so that the next wake can judge the result of
  // the interrupted turn.
  EXPECT_EQ(operations(), (std::vector<std::string>{"attach", "send_as_user_on_slot", "begin_prep"}));
  EXPECT_EQ(sent_messages(), std::vector<std::string>{"Finish the form"});
  EXPECT_EQ(threads_, std::vector<std::string>{"thread-a"});
}

TEST_F(TavrinRunnerIntegration, ResumeRefusalsAndAnAlreadyDisconnectedJob) {
  auto no_thread = sealed_job(1);
  // The thread id is held in the session and in the seal itself, so both have to be emptied to
  // reach the refusal. An id of only spaces counts as none.
  no_thread.session.coding_thread_id = " ";
  no_thread.thread_id = std::nullopt;
  const auto refused = tavrin::run::run_tavrin_session(inputs(no_thread));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Tavrin seal has no coding thread to resume.");
  // The refusal comes before attaching, so a seal that cannot be resumed leaves the backend
  // untouched.
  EXPECT_TRUE(backend_.calls().empty());

  // The disconnect is already set when the run begins. The job is sealed again at once, with its
  // five rounds unchanged and no backend call.
  tokens_.disconnect.cancel();
  const auto sealed = tavrin::run::run_tavrin_session(inputs(sealed_job(5)));
  ASSERT_TRUE(sealed) << sealed.error();
  EXPECT_EQ(sealed->status, TavrinStatus::Paused);
  EXPECT_EQ(sealed->pause_reason, "disconnect");
  EXPECT_TRUE(sealed->sealed);
  EXPECT_EQ(sealed->rounds, 5u);
  EXPECT_TRUE(backend_.calls().empty());
  const auto reread = tavrin::seals::read_seal(brain_.path(), "job-7");
  ASSERT_TRUE(reread) << reread.error();
  // The seal given to the run said User, so finding Disconnect here proves that a new seal was
  // written.
  EXPECT_EQ(reread->pause_reason, tavrin::seals::PauseReason::Disconnect);
}

TEST_F(TavrinRunnerIntegration, APauseDuringACodingSendSealsTheSendAsPending) {
  server_.push(runner_handoff("Add the payment form"));
  // A held send stays open in the backend, which gives the pause a moment to land in the middle of
  // it.
  backend_.hold_sends();
  // Waits until a send is really in progress before pausing. A pause that came earlier would hit
  // the wake instead, and there would be no message in flight to seal.
  std::jthread pauser([this] {
    while (backend_.sends_waiting() < 1) std::this_thread::sleep_for(1ms);
    pause_now();
  });
  const auto receipt = tavrin::run::run_tavrin_session(inputs(sealed_job(2)));
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ(receipt->status, TavrinStatus::Paused);
  EXPECT_EQ(receipt->pause_reason, "user");
  // The wake that wrote the handoff is counted even though its send was cut short: 2 + 1 = 3.
  EXPECT_EQ(receipt->rounds, 3u);
  const auto reread = tavrin::seals::read_seal(brain_.path(), "job-7");
  ASSERT_TRUE(reread) << reread.error();
  // Text and slot are both kept, which is what a resume needs to deliver the message again.
  EXPECT_EQ(reread->pending_flight, PendingFlight::message("Add the payment form", "a"));
}

TEST_F(TavrinRunnerIntegration, ADisconnectDuringAWakeSealsWithoutSending) {
  server_.push(runner_handoff("Add the payment form"));
  // The wake's event arrives when the model has answered but the handoff has not been sent, so the
  // stop falls between the two. The work token is left alone, so nothing is interrupted midway.
  // With both tokens set, disconnect is the reason reported.
  on_event_ = [this] {
    tokens_.pause.cancel();
    tokens_.disconnect.cancel();
  };
  const auto receipt = tavrin::run::run_tavrin_session(inputs(sealed_job(2)));
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ(receipt->status, TavrinStatus::Paused);
  EXPECT_EQ(receipt->pause_reason, "disconnect");
  // The handoff had been written by the model, yet the stop is checked before anything goes to the
  // coding agent.
  EXPECT_TRUE(sent_messages().empty());
  EXPECT_TRUE(tavrin::seals::seal_exists(brain_.path(), "job-7"));
}

TEST_F(TavrinRunnerIntegration, AFailingCheckChallengesTheFirstCloseOnly) {
  auto seal = sealed_job(1);
  // A failed build check carried in the session is what makes the runner question a claim of full
  // delivery.
  seal.session.latest_verification_receipts = {
      Json{{"kind", "automatic_build_check"}, {"status", "failed"}, {"label", "tsc"}, {"command", "npm run build"}}};
  server_.push(runner_close("mark_outcome_as_fully_delivered", Json{{"summary", "first try"}}));
  // No handoff lies between the two closes, so the second is accepted because the challenge was
  // already made, not because the check has passed since.
  server_.push(runner_close("mark_outcome_as_fully_delivered", Json{{"summary", "second try"}}));
  const auto receipt = tavrin::run::run_tavrin_session(inputs(seal));
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ(receipt->status, TavrinStatus::Done);
  EXPECT_EQ(receipt->summary, "second try");
  // The challenged wake counts as a round like the accepted one: 1 + 2 = 3.
  EXPECT_EQ(receipt->rounds, 3u);
  EXPECT_EQ(server_.requests().size(), 2u);
}

}  // namespace

namespace {

TEST_F(TavrinRunnerIntegration, AProviderOutageSealsTheJobWithoutCountingTheWake) {
  // This answer serves every request, unlike a pushed reply, so the retries meet the same outage.
  server_.on(FakeModelServer::any(), Reply::whole(503, R"({"error":{"message":"overloaded"}})"));
  const auto receipt = tavrin::run::run_tavrin_session(inputs(sealed_job(2)));
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ(receipt->status, TavrinStatus::Paused);
  EXPECT_EQ(receipt->pause_reason, "provider");
  // A wake that got no answer from the model is not counted, so a resume carries on from round 2.
  EXPECT_EQ(receipt->rounds, 2u);
  // The wake is tried three times in all before the runner gives up and seals the job.
  EXPECT_EQ(server_.requests().size(), 3u);
  const auto reread = tavrin::seals::read_seal(brain_.path(), "job-7");
  ASSERT_TRUE(reread) << reread.error();
  EXPECT_EQ(reread->rounds, 2u);
}

}  // namespace

namespace {

TEST_F(TavrinRunnerIntegration, AnInterfaceJobThinksAheadWhileTheCodingAgentWorks) {
  auto seal = sealed_job(2);
  // A job with an interface lets the runner start the next wake while the coding agent is still
  // busy.
  seal.prep.has_ui_surface = true;
  // The order of the queue matters: the lookahead takes the second reply while the first send is
  // under way. Its instructions then become the second send, and the wake after that closes the
  // job.
  server_.push(runner_handoff("Build the form"));  // wake 3
  server_.push(runner_handoff("Add validation"));  // its lookahead
  server_.push(runner_close("mark_outcome_as_fully_delivered", Json{{"summary", "Form done"}}));  // wake 4
  const auto receipt = tavrin::run::run_tavrin_session(inputs(seal));
  ASSERT_TRUE(receipt) << receipt.error();
  EXPECT_EQ(receipt->status, TavrinStatus::Done);
  EXPECT_EQ(receipt->rounds, 4u);  // the lookahead wake is not a round
  EXPECT_EQ(sent_messages(), (std::vector<std::string>{"Build the form", "Add validation"}));
  const auto ops = operations();
  // The coding send and the lookahead are joined once, since only the first handoff had a
  // lookahead beside it.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "run_dispatch_join"), 1);
  bool lookahead_fed = false;
  for (const auto& pushed : backend_.feed()) {
    // The lookahead has a feed id of its own, apart from that of wake 3, so its output does not
    // land in the same entry. The whole feed is searched because its place there is not fixed.
    if (pushed.item.value("assistantId", "") == "tavrin:job-7:10003") lookahead_fed = true;
  }
  EXPECT_TRUE(lookahead_fed);
  // Three orchestrator wakes reached the sink, the lookahead's included,
  // beside the two coding turns (each reported as it went out and again as
  // it ended, under one wake id).
  const auto orchestrator = std::count_if(events_.begin(), events_.end(), [](const auto& event) {
    return event.actor == tavrin::ledger::WakeActor::Tavrin;
  });
  EXPECT_EQ(orchestrator, 3);
  std::set<std::string> wake_ids;
  // The set folds the two reports of each coding turn into one id, which leaves three wakes and
  // two turns, five in all.
  for (const auto& event : events_) wake_ids.insert(event.wake_id);
  EXPECT_EQ(wake_ids.size(), 5u);
  // The wakes quote the same prompt; their events share each message they
  // have in common instead of holding a copy each.
  std::vector<const tavrin::ledger::AutopilotWakeEvent*> wakes;
  for (const auto& event : events_) {
    // Pointers into the list are valid here because the run is over and no further event can make
    // it grow.
    if (event.actor == tavrin::ledger::WakeActor::Tavrin) wakes.push_back(&event);
  }
  std::size_t common = 0;
  // Compares each message of the first wake with each of the last, by value first and then by
  // address. Equal text at two addresses would mean that a copy was made.
  for (const llm::ChatMessage& first : wakes.front()->messages) {
    for (const llm::ChatMessage& last : wakes.back()->messages) {
      if (first != last) continue;
      EXPECT_EQ(&first, &last) << first.content.substr(0, 40);
      ++common;
    }
  }
  // Without this count the loops would also pass when the two wakes had no message in common.
  EXPECT_GT(common, 0u);
}

}  // namespace
