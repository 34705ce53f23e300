// Coding sends as the runner sees them: which chat gets the message, what the
// session and the wake ledger hold afterwards, and what a pause, cancel or
// disconnect during the coding turn turns into.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "send_fixture.hpp"
#include "tavrin/seals/seal.hpp"

namespace {

using namespace coding_test;
using tavrin::coding::send_parallel_messages_and_record_turns;
using tavrin::coding::send_user_message_and_record_turn;
using tavrin::ledger::WakeActor;
using tavrin::ledger::WakeResult;
using tavrin::outcomes::TavrinStatus;
using tavrin::seals::PendingFlight;
using tavrin::types::Delivered;
using tavrin::types::Ended;
using tavrin::types::PauseRequested;

// The slot text is trimmed and lowercased, and only an exact "b" then selects the second chat.
// Anything else tried here, including "" and "CodingAgentB", falls back to slot a, and the
// normalized letter is what gets recorded.
TEST(CodingSend, SlotTextChoosesTheChat) {
  struct Case {
    std::string slot;
    std::string thread;
    std::string recorded_slot;
  };
  for (const Case& c : {Case{" B ", "thread-b", "b"}, Case{"b", "thread-b", "b"}, Case{"CodingAgentB", "thread-a", "a"},
                        Case{"", "thread-a", "a"}, Case{"A", "thread-a", "a"}}) {
    // A fresh job for each case keeps the single send and the first turn those of that case.
    Job job;
    auto outcome = send_user_message_and_record_turn(job.inputs(), job.session, "do it", c.slot);
    ASSERT_TRUE(outcome) << c.slot << ": " << outcome.error();
    auto sends = job.sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].thread_id, c.thread) << c.slot;
    EXPECT_EQ(sends[0].detail["slot"], c.recorded_slot) << c.slot;
    EXPECT_EQ(job.session.turns.front().slot, c.recorded_slot) << c.slot;
  }
}

TEST(CodingSend, AnsweredTurnIsRecordedAndReported) {
  Job job;
  // The turn id, usage and versions text are given distinct values so that each can be followed to
  // where it must end up: the first two in the wake event, the last in the session.
  TurnResult answer = turn("Wrote the page.", "thread-a");
  answer.turn_id = "turn-9";
  answer.receipt.usage = llm::usage::LlmUsage{.prompt_tokens = 10, .completion_tokens = 4};
  answer.current_versions_text = "CURRENT VERSIONS\n/src/a.ts";
  job.backend.script_send(answer);

  auto outcome = send_user_message_and_record_turn(job.inputs(), job.session, "Build the page", "a");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(std::holds_alternative<Delivered>(*outcome));
  EXPECT_EQ(job.roles(), (std::vector<std::string>{"user:Build the page", "assistant:Wrote the page."}));
  EXPECT_EQ(job.session.latest_current_versions_content, "CURRENT VERSIONS\n/src/a.ts");

  // The backend got the deposit as it stood and the polish directives.
  auto sends = job.sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].detail["message"], "Build the page");
  EXPECT_EQ(sends[0].detail["deposit"], (platform::Json{{"/src/a.ts", "old"}}));
  EXPECT_EQ(sends[0].detail["polishDirectives"], "keep it tidy");

  ASSERT_EQ(job.events.size(), 1u);
  const AutopilotWakeEvent& event = job.events[0];
  EXPECT_EQ(event.actor, WakeActor::Coding);
  EXPECT_EQ(event.job_id, "job-7");
  EXPECT_EQ(event.model, "");
  EXPECT_EQ(event.result, WakeResult::Ok);
  EXPECT_EQ(event.result_summary, "Wrote the page.");
  EXPECT_EQ(event.turn_id, "turn-9");
  EXPECT_EQ(event.coding_thread_id, "thread-a");
  EXPECT_EQ(event.usage.prompt_tokens, 10u);
  // The event's messages hold the instruction alone; the reply is found in result_summary.
  ASSERT_EQ(event.messages.size(), 1u);
  EXPECT_EQ(event.messages[0].role, "user");
}

// A turn is on the job's record from the moment it goes out, so that a cancel
// settling the job meanwhile finds it; its end takes the same entry's place.
TEST(CodingSend, ATurnIsRecordedRunningWhileItIsOutAndItsEndReplacesThatEntry) {
  struct Case {
    const char* name;
    std::vector<PendingHandoff> handoffs;
    std::vector<std::string> threads;
  };
  const std::vector<Case> cases = {
      {"one send", {{"a", "left"}}, {"thread-a"}},
      {"a parallel round", {{"a", "left"}, {"b", "right"}}, {"thread-a", "thread-b"}},
  };
  for (const Case& c : cases) {
    Job job;
    // Holding must start before the send does, or the turn could finish before its running entry
    // is looked at.
    job.backend.hold_sends();
    std::vector<AutopilotWakeEvent> while_out;
    // The helper waits until the expected number of sends is pending, copies the events and only
    // then releases. In the reverse order a turn could end first and the copy would show Ok
    // instead of Running.
    auto release = job.when_sends_wait(c.threads.size(), [&] {
      while_out = job.events_now();
      job.backend.release_sends();
    });
    // A single handoff goes through the parallel call as well, so both cases run the same
    // function.
    auto outcome = send_parallel_messages_and_record_turns(job.inputs(), job.session, c.handoffs);
    // while_out is filled on the helper's thread, so it may be read only after the join.
    release.join();
    ASSERT_TRUE(outcome) << c.name << ": " << outcome.error();
    ASSERT_EQ(while_out.size(), c.threads.size()) << c.name;
    // The count is the same as while the turns were out: an end that was appended would double it.
    ASSERT_EQ(job.events.size(), c.threads.size()) << c.name;
    for (std::size_t i = 0; i < c.threads.size(); ++i) {
      EXPECT_EQ(while_out[i].actor, WakeActor::Coding) << c.name;
      EXPECT_EQ(while_out[i].result, WakeResult::Running) << c.name;
      EXPECT_EQ(while_out[i].coding_thread_id, c.threads[i]) << c.name;
      // An equal wake_id shows that the finished entry is the running one updated in place, at the
      // same position.
      EXPECT_EQ(job.events[i].wake_id, while_out[i].wake_id) << c.name;
      EXPECT_EQ(job.events[i].result, WakeResult::Ok) << c.name;
    }
  }
}

TEST(CodingSend, ElapsedTimeCoversTheCodingTurn) {
  Job job;
  // The clock moves only when told to, so the elapsed time can be compared exactly.
  platform::time::ManualClock clock;
  job.backend.hold_sends();
  // The clock is advanced while the turn is still held, so the 1500 ms fall between its start and
  // its end. Releasing first would let the turn finish before the clock moved.
  auto answer = job.when_sends_wait(1, [&] {
    clock.advance(std::chrono::milliseconds(1500));
    job.backend.release_sends();
  });
  tavrin::coding::SendInputs inputs = job.inputs();
  // Only the clock is meant to differ from the inputs the job supplies. A field added to
  // SendInputs has to be listed here too if this test is to keep the job's value for it.
  tavrin::coding::SendInputs timed{.backend = inputs.backend,
                                   .sink = inputs.sink,
                                   .job_id = inputs.job_id,
                                   .model = inputs.model,
                                   .tokens = inputs.tokens,
                                   .brief = inputs.brief,
                                   .driver = inputs.driver,
                                   .prep = inputs.prep,
                                   .rounds = inputs.rounds,
                                   .record_user_turn = true,
                                   .clock = clock};
  ASSERT_TRUE(send_user_message_and_record_turn(timed, job.session, "x", "a"));
  ASSERT_EQ(job.events.size(), 1u);
  EXPECT_EQ(job.events[0].elapsed_ms, 1500u);
}

TEST(CodingSend, FailedTurnIsStillDelivered) {
  Job job;
  // A failed turn is still an answer from the backend, unlike a send that itself returns an error.
  // The outcome is therefore Delivered, and the failure reaches the session as the reply text.
  TurnResult answer = turn("", "thread-a", tavrin::backend::TURN_FAILED);
  answer.error = "tool crashed";
  job.backend.script_send(answer);

  auto outcome = send_user_message_and_record_turn(job.inputs(false), job.session, "Fix it", "a");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(std::holds_alternative<Delivered>(*outcome));
  // Without recording the user turn only the reply lands.
  EXPECT_EQ(job.roles(), (std::vector<std::string>{"assistant:(coding agent failed: tool crashed)"}));
  ASSERT_EQ(job.events.size(), 1u);
  // The ledger keeps the failure as such, with the bare error text and without the wording used
  // for the reply.
  EXPECT_EQ(job.events[0].result, WakeResult::Failed);
  EXPECT_EQ(job.events[0].error, "tool crashed");
}

TEST(CodingSend, MissingThreadRecordsNothing) {
  Job job;
  // A thread id of spaces counts as missing. A single send checks it before doing anything else,
  // so no user turn, send or event is left behind.
  job.session.coding_thread_id_b = "  ";
  auto outcome = send_user_message_and_record_turn(job.inputs(), job.session, "x", "b");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Tavrin missing coding thread id for slot b.");
  EXPECT_TRUE(job.session.turns.empty());
  EXPECT_TRUE(job.sends().empty());
  EXPECT_TRUE(job.events.empty());
}

TEST(CodingSend, BackendErrorFailsUnlessTheJobIsStopping) {
  {
    Job job;
    // Here the send itself fails. The user turn stays without a reply, the caller gets the error
    // with a prefix, and the event keeps the plain text.
    job.backend.script_send(platform::fail("socket closed"));
    auto outcome = send_user_message_and_record_turn(job.inputs(), job.session, "x", "a");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Tavrin message to coding backend failed: socket closed");
    EXPECT_EQ(job.roles(), (std::vector<std::string>{"user:x"}));
    ASSERT_EQ(job.events.size(), 1u);
    EXPECT_EQ(job.events[0].result, WakeResult::Failed);
    EXPECT_EQ(job.events[0].error, "socket closed");
  }
  {
    Job job;
    // The cancel is set before the send, so the same backend error is now read as a consequence of
    // stopping. The call succeeds with an Ended receipt, and "cancelled" stands in the event in
    // place of "socket closed".
    job.tokens.cancel.cancel();
    job.backend.script_send(platform::fail("socket closed"));
    auto outcome = send_user_message_and_record_turn(job.inputs(), job.session, "x", "a");
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(std::holds_alternative<Ended>(*outcome));
    EXPECT_EQ(std::get<Ended>(*outcome).receipt.status, TavrinStatus::Cancelled);
    EXPECT_EQ(std::get<Ended>(*outcome).receipt.rounds, 2u);
    ASSERT_EQ(job.events.size(), 1u);
    EXPECT_EQ(job.events[0].result, WakeResult::Cancelled);
    EXPECT_EQ(job.events[0].error, "cancelled");
  }
}

TEST(CodingSend, PauseDuringTheTurnKeepsTheFlight) {
  Job job;
  // Nothing in this test releases the held send: the pause is what ends the wait.
  job.backend.hold_sends();
  auto pauser = job.when_sends_wait(1, [&] { job.pause_now(); });
  auto outcome = send_user_message_and_record_turn(job.inputs(), job.session, "Add tests", " B ");
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(std::holds_alternative<PauseRequested>(*outcome));
  // The flight carries the normalized slot, so " B " is kept as "b". It is handed to the caller
  // for the resume, whereas a disconnect returns Ended with the seal already written.
  EXPECT_EQ(std::get<PauseRequested>(*outcome).flight, PendingFlight::message("Add tests", "b"));
  // No assistant turn follows, because the stopped turn has no answer to keep.
  EXPECT_EQ(job.roles(), (std::vector<std::string>{"user:Add tests"}));
  ASSERT_EQ(job.events.size(), 1u);
  EXPECT_EQ(job.events[0].result, WakeResult::Cancelled);
}

// Nobody asked the job to stop: its coding turn was stopped from the chat it
// drives. The job must come back from where it was, not end cancelled.
TEST(CodingSend, TurnStoppedFromItsChatPausesTheJobWithASeal) {
  {
    Job job;
    // The partial text "half" must not show up as a reply: the session ends up with the user turn
    // alone.
    TurnResult stopped = turn("half", "thread-a", tavrin::backend::TURN_STOPPED);
    stopped.turn_id = "turn-3";
    job.backend.script_send(stopped);
    // The 4 given here is the round count expected back from the seal, so the resumed job
    // continues from that round.
    auto outcome = send_user_message_and_record_turn(job.inputs(true, 4), job.session, "x", "a");
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(std::holds_alternative<Ended>(*outcome));
    const auto& receipt = std::get<Ended>(*outcome).receipt;
    EXPECT_EQ(receipt.status, TavrinStatus::Paused);
    // The reason "user" tells this pause apart from one caused by a lost connection, which reads
    // "disconnect".
    EXPECT_EQ(receipt.pause_reason, "user");
    EXPECT_TRUE(receipt.sealed);
    EXPECT_EQ(job.roles(), (std::vector<std::string>{"user:x"}));
    ASSERT_EQ(job.events.size(), 1u);
    EXPECT_EQ(job.events[0].turn_id, "turn-3");
    EXPECT_EQ(job.events[0].result, WakeResult::Cancelled);
    // The seal is read back by brain root and job id instead of being taken from the receipt,
    // which proves that it was stored.
    auto seal = tavrin::seals::read_seal(job.brief.brain_root, job.job_id);
    ASSERT_TRUE(seal) << seal.error();
    EXPECT_EQ(seal->rounds, 4u);
    EXPECT_EQ(seal->pending_flight, PendingFlight::message("x", "a"));
  }
  {
    // One side of a parallel round stopped from its chat: the whole round is
    // kept for the resume.
    Job job;
    // The scripts are queued in slot order: the first answers for thread-a, the second for
    // thread-b.
    job.backend.script_send(turn("left done", "thread-a"));
    job.backend.script_send(turn("half", "thread-b", tavrin::backend::TURN_STOPPED));
    auto outcome =
        send_parallel_messages_and_record_turns(job.inputs(), job.session, {{"a", "left"}, {"b", "right"}});
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(std::holds_alternative<Ended>(*outcome));
    EXPECT_EQ(std::get<Ended>(*outcome).receipt.status, TavrinStatus::Paused);
    auto seal = tavrin::seals::read_seal(job.brief.brain_root, job.job_id);
    ASSERT_TRUE(seal) << seal.error();
    // Slot a did answer, yet its handoff is sealed as well, so "left" goes out again on resume
    // together with "right".
    EXPECT_EQ(seal->pending_flight, PendingFlight::parallel({{"a", "left"}, {"b", "right"}}));
  }
}

// A turn stopped part-way goes out again told what its stopped attempt had
// done, each side of a parallel round with its own; a side that was answered,
// or a stopped one that had done nothing, goes out as it was.
TEST(CodingSend, AStoppedTurnGoesOutAgainToldWhatItsAttemptDid) {
  const std::string did = "[StoppedToolCalls]\n- terminal_run {\"command\":\"make\"}: Stopped by user.";
  // This is the exact text added to an instruction: an empty line, the heading, then the attempt.
  // "Build it" is thus sealed as "Build it" followed by all three.
  const std::string told = std::string("\n\n") + std::string(tavrin::coding::STOPPED_ATTEMPT_HEADING) + did;
  {
    Job job;
    TurnResult stopped = turn("half", "thread-a", tavrin::backend::TURN_STOPPED);
    stopped.stopped_attempt = did;
    job.backend.script_send(stopped);
    auto outcome = send_user_message_and_record_turn(job.inputs(), job.session, "Build it", "a");
    ASSERT_TRUE(outcome) << outcome.error();
    auto seal = tavrin::seals::read_seal(job.brief.brain_root, job.job_id);
    ASSERT_TRUE(seal) << seal.error();
    EXPECT_EQ(seal->pending_flight, PendingFlight::message("Build it" + told, "a"));
    // What the job records of the person's step is the step itself.
    EXPECT_EQ(job.roles(), (std::vector<std::string>{"user:Build it"}));
  }
  {
    Job job;
    job.backend.script_send(turn("left done", "thread-a"));
    TurnResult stopped = turn("half", "thread-b", tavrin::backend::TURN_STOPPED);
    // Only the stopped side gets a report, so in the sealed round "left" must stay as it was and
    // "right" must carry the addition.
    stopped.stopped_attempt = did;
    job.backend.script_send(stopped);
    auto outcome =
        send_parallel_messages_and_record_turns(job.inputs(), job.session, {{"a", "left"}, {"b", "right"}});
    ASSERT_TRUE(outcome) << outcome.error();
    auto seal = tavrin::seals::read_seal(job.brief.brain_root, job.job_id);
    ASSERT_TRUE(seal) << seal.error();
    EXPECT_EQ(seal->pending_flight, PendingFlight::parallel({{"a", "left"}, {"b", "right" + told}}));
  }
  {
    Job job;
    TurnResult stopped = turn("half", "thread-a", tavrin::backend::TURN_STOPPED);
    // An attempt of nothing but white space counts as nothing done, so no heading is added over an
    // empty report.
    stopped.stopped_attempt = "  \n";
    job.backend.script_send(stopped);
    ASSERT_TRUE(send_user_message_and_record_turn(job.inputs(), job.session, "Build it", "a"));
    auto seal = tavrin::seals::read_seal(job.brief.brain_root, job.job_id);
    ASSERT_TRUE(seal) << seal.error();
    EXPECT_EQ(seal->pending_flight, PendingFlight::message("Build it", "a"));
  }
}

TEST(CodingSend, DisconnectDuringTheTurnSealsTheFlight) {
  Job job;
  job.backend.hold_sends();
  // The connection is dropped only once the send is pending, so the job already has a turn in
  // flight that the seal must hold.
  auto closer = job.when_sends_wait(1, [&] { job.disconnect_now(); });
  auto outcome = send_user_message_and_record_turn(job.inputs(true, 5), job.session, "Wire the form", "a");
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(std::holds_alternative<Ended>(*outcome));
  const auto& receipt = std::get<Ended>(*outcome).receipt;
  EXPECT_EQ(receipt.status, TavrinStatus::Paused);
  EXPECT_EQ(receipt.pause_reason, "disconnect");
  EXPECT_TRUE(receipt.sealed);
  auto seal = tavrin::seals::read_seal(job.brief.brain_root, job.job_id);
  ASSERT_TRUE(seal) << seal.error();
  EXPECT_EQ(seal->rounds, 5u);
  EXPECT_EQ(seal->pending_flight, PendingFlight::message("Wire the form", "a"));
  // The one turn is the user's instruction, recorded before the send went out. The sealed session
  // keeps it although the reply never came.
  EXPECT_EQ(seal->session.turns.size(), 1u);
}

// A pause or cancel that lands once the coding agent has answered must not
// send the answered instruction again after the resume: the reply is kept.
TEST(CodingSend, AnsweredTurnSurvivesAPauseThatFollowsIt) {
  Job job;
  // The pause is already set when the send starts, but the backend is not held and answers at
  // once. An answer outranks the pause, so the call reports Delivered and leaves the pause to be
  // noticed later.
  job.pause_now();
  auto outcome = send_user_message_and_record_turn(job.inputs(), job.session, "Style it", "a");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(std::holds_alternative<Delivered>(*outcome));
  EXPECT_EQ(job.roles(), (std::vector<std::string>{"user:Style it", "assistant:Done."}));

  Job parallel;
  parallel.pause_now();
  auto round = send_parallel_messages_and_record_turns(parallel.inputs(), parallel.session,
                                                       {{"a", "left"}, {"b", "right"}});
  ASSERT_TRUE(round) << round.error();
  EXPECT_TRUE(std::holds_alternative<Delivered>(*round));
  // Two user turns and two replies: both answers of the round are kept despite the pause.
  EXPECT_EQ(parallel.session.turns.size(), 4u);
  EXPECT_EQ(parallel.events.size(), 2u);
}

TEST(CodingSendParallel, RoundGoesOutTogetherAndRecordsSlotAFirst) {
  Job job;
  job.backend.hold_sends();
  // Both turns are pending at once before either answers.
  auto releaser = job.when_sends_wait(2, [&] { job.backend.release_sends(); });
  // The handoffs are given in the wrong order and with untidy slot names, so the order checked
  // below comes from sorting by normalized slot and not from the input.
  auto outcome = send_parallel_messages_and_record_turns(job.inputs(), job.session,
                                                         {{"B", "right side"}, {" a", "left side"}});
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(std::holds_alternative<Delivered>(*outcome));
  // Both instructions are recorded before either reply, as they went out together, and slot a
  // leads in each pair.
  EXPECT_EQ(job.roles(), (std::vector<std::string>{"user:left side", "user:right side", "assistant:Done.",
                                                   "assistant:Done."}));
  ASSERT_EQ(job.session.turns.size(), 4u);
  EXPECT_EQ(job.session.turns[2].slot, "a");
  EXPECT_EQ(job.session.turns[3].slot, "b");
  ASSERT_EQ(job.events.size(), 2u);
  EXPECT_EQ(job.events[0].coding_thread_id, "thread-a");
  EXPECT_EQ(job.events[1].coding_thread_id, "thread-b");
  // Events of a two-sided round carry no messages, while the event of a single send holds its
  // instruction.
  EXPECT_TRUE(job.events[0].messages.empty());
}

// Slots are compared after normalizing, so "A" replaces "a". In the first case slot a gets
// "second" in place of "first", and slot b keeps "other".
TEST(CodingSendParallel, OneHandoffPerSlotTheLastOneGiven) {
  struct Case {
    std::vector<PendingHandoff> handoffs;
    std::vector<std::string> sent;  // thread:message, in call order
  };
  const std::vector<Case> cases = {
      {{{"a", "first"}, {"b", "other"}, {"A", "second"}}, {"thread-a:second", "thread-b:other"}},
      {{{"a", "first"}, {"A", "second"}}, {"thread-a:second"}},
      {{{"b", "only"}}, {"thread-b:only"}},
  };
  for (const Case& c : cases) {
    Job job;
    auto outcome = send_parallel_messages_and_record_turns(job.inputs(), job.session, c.handoffs);
    ASSERT_TRUE(outcome) << outcome.error();
    std::vector<std::string> sent;
    // Sends are listed in call order, so the comparison also fixes that slot a is sent before slot
    // b.
    for (auto& call : job.sends()) sent.push_back(call.thread_id + ":" + call.detail["message"].get<std::string>());
    EXPECT_EQ(sent, c.sent);
  }
}

TEST(CodingSendParallel, PauseDuringTheRoundKeepsBothHandoffs) {
  Job job;
  job.backend.hold_sends();
  // Three handoffs are given but only two sends can be pending, because "three" takes the place of
  // "one" on slot a. Waiting for three would never succeed.
  auto pauser = job.when_sends_wait(2, [&] { job.pause_now(); });
  auto outcome = send_parallel_messages_and_record_turns(
      job.inputs(), job.session, {{"a", "one"}, {"b", "two"}, {"a", "three"}});
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_TRUE(std::holds_alternative<PauseRequested>(*outcome));
  // The flight holds the round as it was sent, after the replacement, so a resume does not bring
  // back "one".
  EXPECT_EQ(std::get<PauseRequested>(*outcome).flight, PendingFlight::parallel({{"a", "three"}, {"b", "two"}}));
  // Both turns went out, and both were stopped.
  ASSERT_EQ(job.events.size(), 2u);
  EXPECT_EQ(job.events[0].coding_thread_id, "thread-a");
  EXPECT_EQ(job.events[1].coding_thread_id, "thread-b");
  for (const auto& event : job.events) EXPECT_EQ(event.result, WakeResult::Cancelled);
  EXPECT_EQ(job.roles(), (std::vector<std::string>{"user:three", "user:two"}));
}

TEST(CodingSendParallel, Failures) {
  {
    Job job;
    // An empty round is an error, not a delivery of nothing.
    auto outcome = send_parallel_messages_and_record_turns(job.inputs(), job.session, {});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Tavrin parallel_message with no handoffs.");
  }
  {
    Job job;
    job.session.coding_thread_id_b.reset();
    auto outcome = send_parallel_messages_and_record_turns(job.inputs(), job.session, {{"a", "l"}, {"b", "r"}});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Tavrin missing coding thread id for slot b.");
    // Here the instructions are recorded before the thread ids are checked, unlike in a single
    // send, where a missing id leaves no turn. Nothing goes out, not even to slot a, which has a
    // thread.
    EXPECT_EQ(job.roles(), (std::vector<std::string>{"user:l", "user:r"}));
    EXPECT_TRUE(job.sends().empty());
  }
  {
    Job job;
    job.backend.script_send(turn("left done", "thread-a"));
    job.backend.script_send(platform::fail("quota"));
    auto outcome = send_parallel_messages_and_record_turns(job.inputs(), job.session, {{"a", "l"}, {"b", "r"}});
    ASSERT_FALSE(outcome);
    // One failed side fails the whole round, and the error names its slot.
    EXPECT_EQ(outcome.error(), "Tavrin parallel coding slot b failed: quota");
    ASSERT_EQ(job.events.size(), 2u);
    // The answer of slot a survives in the ledger only: the session keeps the two instructions and
    // no reply.
    EXPECT_EQ(job.events[0].result_summary, "left done");
    EXPECT_EQ(job.events[1].result, WakeResult::Failed);
    EXPECT_EQ(job.events[1].error, "quota");
    EXPECT_EQ(job.roles(), (std::vector<std::string>{"user:l", "user:r"}));
  }
}

}  // namespace
