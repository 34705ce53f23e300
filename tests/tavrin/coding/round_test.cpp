// A coding round with its lookahead wake: which handoffs go out, when the
// lookahead runs and on what, where its events end up, and when its proposal
// becomes the next round.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "send_fixture.hpp"
#include "tavrin/coding/round.hpp"

namespace {

using namespace coding_test;
using namespace tavrin::coding;
using tavrin::ledger::WakeActor;
using tavrin::types::Delivered;
using tavrin::types::TavrinDecision;

// The list is cut to one handoff. The first one that reads as slot a wins with its slot text
// unchanged, as "A" shows; if there is none, the first handoff is moved to slot a. "CodingAgentB"
// is not an exact "b", so it already counts as slot a.
TEST(CodingRoundHelpers, ChassisKeepsOneHandoffOnSlotA) {
  struct Case {
    std::vector<PendingHandoff> in;
    std::vector<PendingHandoff> out;
  };
  const std::vector<Case> cases = {
      {{{" B", "first"}, {"b ", "second"}}, {{"a", "first"}}},
      {{{"b", "one"}, {"A", "two"}, {"a", "three"}}, {{"A", "two"}}},
      {{{"CodingAgentB", "named"}}, {{"CodingAgentB", "named"}}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    // The function edits the list in place, so it gets a copy and the table stays intact.
    auto handoffs = c.in;
    constrain_chassis_handoffs(handoffs);
    EXPECT_EQ(handoffs, c.out);
  }
}

// The agent headings appear only when there are two handoffs to tell apart; a single one gives
// just its trimmed text.
TEST(CodingRoundHelpers, InFlightSummary) {
  EXPECT_EQ(in_flight_summary({}), "");
  EXPECT_EQ(in_flight_summary({{"b", "  only one \n"}}), "only one");
  EXPECT_EQ(in_flight_summary({{"a", " left "}, {" B", "right\n"}}), "CodingAgentA:\nleft\n\nCodingAgentB:\nright");
}

TavrinDecision decide(std::string action, std::vector<PendingHandoff> handoffs = {}) {
  TavrinDecision decision;
  decision.action = std::move(action);
  decision.handoffs = std::move(handoffs);
  return decision;
}

// The action must match exactly, so "Message" is refused. A handoff action with an empty list
// gives no value rather than an empty list, and "done" gives none even when handoffs are attached.
TEST(CodingRoundHelpers, LookaheadHandoffsOnlyFromHandoffDecisions) {
  const std::vector<PendingHandoff> some = {{"a", "next"}};
  EXPECT_EQ(lookahead_handoffs(decide("message", some)), some);
  EXPECT_EQ(lookahead_handoffs(decide("parallel_message", some)), some);
  EXPECT_EQ(lookahead_handoffs(decide("parallel_message")), std::nullopt);
  EXPECT_EQ(lookahead_handoffs(decide("done", some)), std::nullopt);
  EXPECT_EQ(lookahead_handoffs(decide("Message", some)), std::nullopt);
}

TEST(CodingRoundHelpers, SpliceBlockers) {
  std::vector<PendingHandoff> handoffs = {{"a", "  add the form \n"}, {"b", "style it"}};
  // Blockers that are all blank leave the handoffs untouched, down to their outer spaces.
  splice_blockers(handoffs, {" ", ""});
  EXPECT_EQ(handoffs[0].text, "  add the form \n");

  // The blank "\t" is dropped from the list, and the same prefix goes in front of both handoffs,
  // whose own text is now trimmed.
  splice_blockers(handoffs, {"  fix the build ", "\t", "rename the route"});
  const std::string prefix =
      "YOU MUST RESOLVE THIS FIRST:\n- fix the build\n- rename the route\n\n"
      "Then continue with the already-chosen next step:\n";
  EXPECT_EQ(handoffs[0].text, prefix + "add the form");
  EXPECT_EQ(handoffs[1].text, prefix + "style it");
}

// Lookahead numbers are the round's number plus 10000, so 3 gives 10003. A sum beyond 32 bits
// stops at 4294967295 instead of wrapping around to a small number.
TEST(CodingRoundHelpers, LookaheadWakeNumberSaturates) {
  EXPECT_EQ(lookahead_wake_number(3), 10003u);
  EXPECT_EQ(lookahead_wake_number(4294967290u), 4294967295u);
  EXPECT_EQ(lookahead_wake_number(4294967295u), 4294967295u);
}

// Records how the lookahead wake was called and answers with a scripted
// decision and one wake event of its own.
struct ScriptedLookahead {
  platform::Result<TavrinDecision> answer = TavrinDecision{};
  // The counter is atomic because a lookahead can run while a round is in flight. The plain fields
  // below are read by the tests only after run_coding_round has returned.
  std::atomic<int> calls{0};
  std::uint32_t wake_number = 0;
  std::size_t turns_seen = 0;

  // The returned function points back to this object, which therefore has to outlive it; the job
  // id is copied.
  LookaheadWake bind(const std::string& job_id) {
    return [this, job_id](tavrin::session::TavrinSession& session, tavrin::prep::PrepReceipt&,
                          const tavrin::events::WakeSink& sink, std::uint32_t number) {
      ++calls;
      wake_number = number;
      turns_seen = session.turns.size();
      // The event is sent before the answer is returned, so it exists even when the scripted
      // answer is a failure.
      sink(AutopilotWakeEvent::create(job_id, WakeActor::Tavrin, "driver-model"));
      return answer;
    };
  }
};

struct UiJob : Job {
  UiJob() {
    // This flag switches on both the rule for the first interface round and the lookahead; a test
    // that wants neither turns it off again.
    prep.has_ui_surface = true;
    prep.responsibilities_map = "A owns pages";
    model.emplace();
    model->model = "coder";
  }
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (auto& call : sends()) out.push_back(call.thread_id + ":" + call.detail["message"].get<std::string>());
    return out;
  }
  std::size_t joins() const {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (auto& call : backend.calls()) n += call.operation == "run_dispatch_join";
    return n;
  }
};

TEST(CodingRound, WithoutUiSurfaceNoLookaheadRuns) {
  UiJob job;
  job.prep.has_ui_surface = false;
  ScriptedLookahead lookahead;
  // A usable proposal is scripted, so its absence from the sends means that the lookahead was not
  // run, not that it had nothing to offer.
  lookahead.answer = decide("message", {{"a", "later"}});
  auto outcome = run_coding_round(job.inputs(), job.session, {{"b", "right"}, {"a", "left"}}, 4,
                                  lookahead.bind(job.job_id));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(std::holds_alternative<Delivered>(*outcome));
  EXPECT_EQ(lookahead.calls, 0);
  EXPECT_EQ(job.joins(), 0u);
  // Without an interface to build there is no chassis rule: both agents work.
  EXPECT_EQ(job.sent(), (std::vector<std::string>{"thread-a:left", "thread-b:right"}));
  EXPECT_FALSE(job.session.ui_chassis_dispatched);
}

TEST(CodingRound, LookaheadProposalBecomesTheNextRound) {
  UiJob job;
  // The receipt holds the blockers to resolve first and whether the proposal may still go ahead.
  job.backend.script_dispatch_join(tavrin::backend::DispatchJoinReceipt{{"fix the import"}, true});
  ScriptedLookahead lookahead;
  lookahead.answer = decide("message", {{"a", "wire the form"}});

  // Slot b comes first in the list and is still dropped, since the opening interface round prefers
  // the handoff for slot a.
  auto outcome = run_coding_round(job.inputs(), job.session, {{"b", "ignored"}, {"a", " build the page "}}, 7,
                                  lookahead.bind(job.job_id));
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(std::holds_alternative<Delivered>(*outcome));
  EXPECT_TRUE(job.session.ui_chassis_dispatched);

  // The first round of an interface goes to agent A alone; the lookahead saw
  // the session as it was before the round and had its own wake number.
  EXPECT_EQ(lookahead.calls, 1);
  // Round 7 gives 7 + 10000.
  EXPECT_EQ(lookahead.wake_number, 10007u);
  EXPECT_EQ(lookahead.turns_seen, 0u);
  EXPECT_EQ(job.sent(), (std::vector<std::string>{
                            "thread-a: build the page ",
                            "thread-a:YOU MUST RESOLVE THIS FIRST:\n- fix the import\n\n"
                            "Then continue with the already-chosen next step:\nwire the form"}));
  auto calls = job.backend.calls();
  auto join = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.operation == "run_dispatch_join"; });
  ASSERT_NE(join, calls.end());
  EXPECT_EQ(join->thread_id, "thread-a");
  // The judge reads the job's outcome intent, not the orchestrator's model.
  EXPECT_EQ(join->detail["outcome"], "ship the page");
  // The join gets the trimmed summary of the round, although the agent was sent the text with its
  // spaces.
  EXPECT_EQ(join->detail["round"], "build the page");
  EXPECT_EQ(join->detail["lookahead"], "wire the form");

  // The lookahead's event reaches the ledger after the round's own.
  ASSERT_EQ(job.events.size(), 3u);
  EXPECT_EQ(job.events[0].actor, WakeActor::Coding);
  EXPECT_EQ(job.events[1].actor, WakeActor::Tavrin);
  EXPECT_EQ(job.events[2].actor, WakeActor::Coding);
  // Both rounds ran inside the one call, and each added an instruction and a reply.
  EXPECT_EQ(job.session.turns.size(), 4u);
}

TEST(CodingRound, LookaheadRunsWhileTheRoundIsInFlight) {
  UiJob job;
  job.backend.hold_sends();
  bool saw_round_in_flight = false;
  LookaheadWake lookahead = [&](auto&, auto&, auto&, std::uint32_t) -> platform::Result<TavrinDecision> {
    // The deadline makes a wrong order fail instead of hang: if the round started only after the
    // lookahead, no send would ever be waiting and the loop would run out after five seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (job.backend.sends_waiting() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    saw_round_in_flight = job.backend.sends_waiting() == 1;
    // The check above must come first, because releasing lets the round finish. Without the
    // release the held round would not end.
    job.backend.release_sends();
    return decide("done");
  };
  auto outcome = run_coding_round(job.inputs(), job.session, {{"a", "go"}}, 1, lookahead);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(saw_round_in_flight);
  EXPECT_TRUE(std::holds_alternative<Delivered>(*outcome));
  EXPECT_EQ(job.joins(), 0u);
}

TEST(CodingRound, LookaheadIsDroppedUnlessTheRoundDeliveredAndTheJoinAgrees) {
  // One send means that only the current round went out. The join count shows where a proposal was
  // dropped: 0 means before the join was asked, 1 means by its verdict, by its failure or
  // afterwards.
  struct Case {
    const char* name;
    platform::Result<TavrinDecision> lookahead;
    platform::Result<tavrin::backend::DispatchJoinReceipt> join;
    bool pause_after_round;
    std::size_t sends;
    std::size_t joins;
    // The workspace cannot seat again the files the lookahead nominated.
    bool seat_refused = false;
  };
  const TavrinDecision next = decide("message", {{"a", "next"}});
  TavrinDecision nominating = next;
  nominating.seatings = {platform::Json{{"new_files_to_create", {"src/Form.tsx"}}, {"slot", "a"}}};
  const std::vector<Case> cases = {
      {"join says stale", next, tavrin::backend::DispatchJoinReceipt{{"x"}, false}, false, 1, 1},
      {"join failed", next, platform::fail("join broke"), false, 1, 1},
      {"lookahead failed", platform::fail("model down"), tavrin::backend::DispatchJoinReceipt{{}, true}, false, 1, 0},
      {"lookahead closed", decide("done"), tavrin::backend::DispatchJoinReceipt{{}, true}, false, 1,
       0},
      {"paused meanwhile", next, tavrin::backend::DispatchJoinReceipt{{}, true}, true, 1, 0},
      {"its files cannot be seated", nominating, tavrin::backend::DispatchJoinReceipt{{}, true}, false, 1, 1, true},
  };
  for (const Case& c : cases) {
    UiJob job;
    // With the opening interface round marked as done, these cases run as ordinary later rounds.
    job.session.ui_chassis_dispatched = true;
    // The join is scripted even where it must not be called, so joins() tells whether the round
    // asked for it.
    job.backend.script_dispatch_join(c.join);
    // The join agrees in this case and the seating then fails, which must stop the next send
    // without failing the round already delivered.
    if (c.seat_refused) job.backend.script_tool(platform::fail(std::string("disk full")));
    ScriptedLookahead lookahead;
    lookahead.answer = c.lookahead;
    LookaheadWake wake = lookahead.bind(job.job_id);
    // inner is a copy taken before wake is replaced; calling wake through the reference capture
    // would make the function call itself.
    if (c.pause_after_round) {
      // The pause lands once the round was answered: the round stands, but
      // no further round may start before the runner has parked the job.
      wake = [&, inner = wake](auto& s, auto& p, auto& sink, std::uint32_t n) {
        while (job.sends().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The decision is fetched before the pause is set, so what has to be dropped is a valid
        // proposal and not a failed one.
        auto decision = inner(s, p, sink, n);
        job.pause_now();
        return decision;
      };
    }
    auto outcome = run_coding_round(job.inputs(), job.session, {{"a", "now"}}, 2, wake);
    ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
    // A failed lookahead, join or seating does not change the outcome of the round, which was
    // answered in all these cases.
    EXPECT_TRUE(std::holds_alternative<Delivered>(*outcome)) << c.name;
    EXPECT_EQ(job.sends().size(), c.sends) << c.name;
    EXPECT_EQ(job.joins(), c.joins) << c.name;
    // The lookahead's wake is in the ledger whatever became of its proposal.
    ASSERT_EQ(job.events.size(), 2u) << c.name;
    EXPECT_EQ(job.events[1].actor, WakeActor::Tavrin) << c.name;
  }
}

}  // namespace
