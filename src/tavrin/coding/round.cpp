/*
 * Runs a coding round and overlaps it with the orchestrator's thinking about the following one.
 * run_coding_round sends the handoffs on the calling thread while a second thread runs the
 * lookahead on copies of the session and receipt, so the real session is touched by the calling
 * thread alone. Once both have finished, the lookahead's plan must pass a chain of gates: round
 * delivered, decision present, handoffs proposed, no stop requested, join still valid, files
 * seated. The first gate that fails returns the first round's own outcome and drops the plan.
 */
#include "tavrin/coding/round.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <thread>
#include <utility>
#include <variant>

#include "platform/text/trim.hpp"
#include "tavrin/current_versions/render.hpp"
#include "tavrin/wake_texts/coding_send.hpp"
#include "tavrin/wake_texts/tool_catalogue.hpp"

namespace tavrin::coding {

namespace {

constexpr std::string_view BLOCKERS_HEAD = "YOU MUST RESOLVE THIS FIRST:\n";
constexpr std::string_view BLOCKERS_TAIL = "\n\nThen continue with the already-chosen next step:\n";

bool is_slot_a(const PendingHandoff& handoff) { return wake_texts::normalize_slot(handoff.slot) == "a"; }

// An empty list takes the parallel path, which answers with its own error; the single path reads
// front() and needs the one element.
platform::Result<SendTurnOutcome> send_round(const SendInputs& inputs, session::TavrinSession& session,
                                             const std::vector<PendingHandoff>& handoffs) {
  if (handoffs.size() == 1) {
    return send_user_message_and_record_turn(inputs, session, handoffs.front().text, handoffs.front().slot);
  }
  return send_parallel_messages_and_record_turns(inputs, session, handoffs);
}

platform::Result<TavrinDecision> run_lookahead_guarded(const LookaheadWake& lookahead, session::TavrinSession& session,
                                                       prep::PrepReceipt& prep, const events::WakeSink& sink,
                                                       std::uint32_t wake_number) {
  // This may run as the body of a thread, where an escaping exception would terminate the process.
  // Turned into a failed result, it costs only the lookahead, and the round's outcome still
  // stands.
  try {
    return lookahead(session, prep, sink, wake_number);
  } catch (...) {
    return platform::fail(std::string(LOOKAHEAD_LOST_TEXT));
  }
}

// The lookahead seated its files on its own copy of the session, with the
// bodies they had before the round: seat them again, in the same order, on
// the session the round left, so that the next coding turn gets what the
// lookahead nominated as the round left it on disk. False when the workspace
// refused one of them.
bool seat_lookahead_files(const SendInputs& inputs, session::TavrinSession& session,
                          const TavrinDecision& decision) {
  std::size_t index = 0;
  // Each argument object is copied because it is extended and then moved into the call, while the
  // decision stays const.
  for (platform::Json arguments : decision.seatings) {
    const std::string slot = wake_texts::slot_from_tool_args(arguments);
    // A slot without a thread of its own falls back to the session's main coding thread, then to
    // an empty id.
    const std::string thread =
        session.thread_for_slot(slot).value_or(session.coding_thread_id.value_or(std::string()));
    // Worked out again on every pass from the session's present deposit, so that whatever
    // absorbing the previous seating changed there is counted.
    if (arguments.is_object() && session.current_versions_deposit) {
      arguments["hostPathCoverage"] =
          current_versions::path_coverage_from_deposit(*session.current_versions_deposit);
    }
    // Each seating is waited for before the next starts, which keeps the nominated order; the call
    // ids count from one: "lookahead-seat-1", "lookahead-seat-2".
    auto seated = inputs.backend
                      .tavrin_workspace_tool(std::string(inputs.job_id), thread,
                                             std::string(wake_texts::TOOL_HANDOFF), std::move(arguments),
                                             "lookahead-seat-" + std::to_string(++index),
                                             inputs.driver.backend_model_config(), inputs.tokens.work)
                      .wait();
    if (!seated) return false;
    session.absorb_current_versions_facts(seated->deposit_blocks, seated->paths, seated->cleared);
  }
  return true;
}

bool job_is_stopping(const outcomes::LiveTokens& tokens) {
  return tokens.work.is_cancelled() || tokens.cancel.is_cancelled() || tokens.pause.is_cancelled() ||
         tokens.disconnect.is_cancelled();
}

}  // namespace

void constrain_chassis_handoffs(std::vector<PendingHandoff>& handoffs) {
  if (handoffs.empty()) return;
  auto first_a = std::find_if(handoffs.begin(), handoffs.end(), is_slot_a);
  // Taken as a copy, since assign below destroys the elements that first_a points into. For
  // example, {b: "x", a: "y", a: "z"} leaves a: "y", and {b: "x"} leaves a: "x".
  PendingHandoff kept = first_a != handoffs.end() ? *first_a : handoffs.front();
  if (first_a == handoffs.end()) kept.slot = "a";
  handoffs.assign(1, std::move(kept));
}

std::string in_flight_summary(const std::vector<PendingHandoff>& handoffs) {
  if (handoffs.empty()) return {};
  if (handoffs.size() == 1) return std::string(platform::text::trim(handoffs.front().text));
  std::string out;
  for (const PendingHandoff& handoff : handoffs) {
    if (!out.empty()) out += "\n\n";
    out += session::coding_agent_name(std::string_view(handoff.slot));
    out += ":\n";
    out += platform::text::trim(handoff.text);
  }
  return out;
}

std::optional<std::vector<PendingHandoff>> lookahead_handoffs(const TavrinDecision& decision) {
  if (decision.action != types::ACTION_MESSAGE && decision.action != types::ACTION_PARALLEL_MESSAGE) {
    return std::nullopt;
  }
  if (decision.handoffs.empty()) return std::nullopt;
  return decision.handoffs;
}

void splice_blockers(std::vector<PendingHandoff>& handoffs, const std::vector<std::string>& blockers) {
  std::string lines;
  for (const std::string& blocker : blockers) {
    // Blank blockers are skipped before the separator is added, so {" fix build ", "", "rename"}
    // gives "- fix build" and "- rename" with no empty line between them.
    const std::string_view trimmed = platform::text::trim(blocker);
    if (trimmed.empty()) continue;
    if (!lines.empty()) lines += '\n';
    lines += "- ";
    lines += trimmed;
  }
  if (lines.empty()) return;
  std::string prefix(BLOCKERS_HEAD);
  prefix += lines;
  prefix += BLOCKERS_TAIL;
  // Every handoff gets the full list, so in a parallel round both slots are told of all blockers.
  for (PendingHandoff& handoff : handoffs) handoff.text = prefix + std::string(platform::text::trim(handoff.text));
}

std::uint32_t lookahead_wake_number(std::uint32_t round) {
  constexpr std::uint32_t largest = std::numeric_limits<std::uint32_t>::max();
  // Compared by subtraction because the sum could wrap round to a small number. Round 3 gives
  // 10003; round 4294957295 gives exactly the largest value, and any higher round is held at it.
  return round > largest - LOOKAHEAD_WAKE_OFFSET ? largest : round + LOOKAHEAD_WAKE_OFFSET;
}

namespace {

// Sends the round's handoffs (one alone, more in parallel) and, when the
// preparation found a user-interface surface, runs the lookahead wake beside
// it; returns once both have finished. Neither side is cancelled because of
// the other's result. The round's user turns are always recorded.
CodingRoundResult send_coding_round_with_lookahead(const SendInputs& inputs, session::TavrinSession& session,
                                                   const std::vector<PendingHandoff>& handoffs,
                                                   std::uint32_t round, const LookaheadWake& lookahead) {
  SendInputs round_inputs = inputs;
  round_inputs.record_user_turn = true;
  // The failed result is only a placeholder; both paths below overwrite it.
  CodingRoundResult result{.coding = platform::fail(std::string()), .lookahead = {}};
  if (!inputs.prep.has_ui_surface || !lookahead) {
    result.coding = send_round(round_inputs, session, handoffs);
    return result;
  }

  // The lookahead's own world, taken before the round records anything.
  session::TavrinSession lookahead_session = session;
  // Both copies are complete before the thread starts, because the round changes the session while
  // the lookahead is reading its own.
  prep::PrepReceipt lookahead_prep = inputs.prep;
  events::WakeEventBuffer buffer;
  const events::WakeSink buffer_sink = buffer.sink();
  const std::uint32_t wake_number = lookahead_wake_number(round);
  auto run_lookahead = [&] {
    result.lookahead.decision =
        run_lookahead_guarded(lookahead, lookahead_session, lookahead_prep, buffer_sink, wake_number);
  };

  // Declared after everything run_lookahead refers to, so it is destroyed first: if send_round
  // throws, the jthread's destructor joins while those objects still exist.
  std::optional<std::jthread> beside;
  try {
    beside.emplace(run_lookahead);
  } catch (const std::exception&) {
    // No thread to spare: the lookahead runs after the round instead.
  }
  result.coding = send_round(round_inputs, session, handoffs);
  // The join must come before the buffer and the decision are read, as the other thread writes
  // both.
  if (beside) {
    beside->join();
  } else {
    run_lookahead();
  }
  result.lookahead.events = buffer.take();
  return result;
}

}  // namespace

platform::Result<SendTurnOutcome> run_coding_round(const SendInputs& inputs, session::TavrinSession& session,
                                                   std::vector<PendingHandoff> handoffs, std::uint32_t round,
                                                   const LookaheadWake& lookahead) {
  if (inputs.prep.has_ui_surface && !session.ui_chassis_dispatched) {
    // The first round builds the chassis of the interface: one agent alone.
    constrain_chassis_handoffs(handoffs);
    // Set before the send, so that the lookahead's copy and the session shown to before_turn
    // already carry it. It stays set whatever the send's outcome.
    session.ui_chassis_dispatched = true;
  }
  // Taken after the narrowing, so the join reads what was really sent.
  const std::string round_summary = in_flight_summary(handoffs);
  CodingRoundResult done = send_coding_round_with_lookahead(inputs, session, handoffs, round, lookahead);
  // Done ahead of every early return, so the lookahead's wakes are reported even when its plan is
  // dropped.
  if (inputs.sink) {
    for (ledger::AutopilotWakeEvent& event : done.lookahead.events) inputs.sink(std::move(event));
  }
  // A failed, paused or ended round goes back to the runner as it is; nothing may be sent on top
  // of it.
  if (!done.coding || !std::holds_alternative<types::Delivered>(*done.coding)) return std::move(done.coding);
  if (!done.lookahead.decision) return std::move(done.coding);

  std::optional<std::vector<PendingHandoff>> next = lookahead_handoffs(*done.lookahead.decision);
  // A job that is pausing or stopping takes that at the runner's next step
  // rather than starting another round.
  if (!next || job_is_stopping(inputs.tokens)) return std::move(done.coding);

  // The proposed handoffs are summarised before the blockers are spliced in, so the join judges
  // the lookahead's own wording.
  auto join = inputs.backend
                  .run_dispatch_join(std::string(inputs.job_id), session.coding_thread_id.value_or(std::string()),
                                     inputs.brief.outcome_intent, inputs.prep.responsibilities_map,
                                     inputs.prep.polish_directives, session.latest_current_versions_content,
                                     round_summary, in_flight_summary(*next), inputs.model, inputs.tokens.work)
                  .wait();
  // A join that fails counts as a plan no longer valid, not as a failure of the round already
  // delivered.
  if (!join || !join->lookahead_still_valid) return std::move(done.coding);
  if (!seat_lookahead_files(inputs, session, *done.lookahead.decision)) return std::move(done.coding);
  splice_blockers(*next, join->must_resolve_first);
  SendInputs next_inputs = inputs;
  next_inputs.record_user_turn = true;
  // Sent without a lookahead of its own, so one call runs at most two rounds.
  return send_round(next_inputs, session, *next);
}

}  // namespace tavrin::coding
