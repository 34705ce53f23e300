#pragma once

// A coding round with lookahead. A coding round takes minutes; for a job with
// a user-interface surface the orchestrator does not wait for it before it
// thinks about the next step: a lookahead wake runs beside the round on a
// snapshot of the session and preparation receipt taken as the round starts,
// its wake events held back until the round is over. If the round was
// delivered and the lookahead proposed handoffs, the dispatch join checks
// them against what the round did, the files the lookahead nominated are
// seated again on the session the round left (the lookahead's own copy is
// dropped), its blockers are put in front of them, and they go out as the
// next round.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "tavrin/coding/coding_send.hpp"
#include "tavrin/events/wake_emit.hpp"
#include "tavrin/ledger/wake_event.hpp"
#include "tavrin/prep/prep_receipt.hpp"
#include "tavrin/session/session.hpp"
#include "tavrin/types/decision.hpp"

namespace tavrin::coding {

using types::TavrinDecision;

// Leaves exactly one handoff, on slot "a": the first one for A, or the first
// one of all moved to A when none is for A. An empty list stays empty.
// In this header for its table of cases.
void constrain_chassis_handoffs(std::vector<PendingHandoff>& handoffs);

// The round in flight as the dispatch join reads it: the one handoff's
// trimmed text, or one "CodingAgentX:\n<text>" block per handoff separated
// by a blank line; empty for no handoff.
// In this header for its edge cases.
std::string in_flight_summary(const std::vector<PendingHandoff>& handoffs);

// The decision's handoffs when it hands work to the coding agents and has
// any; none otherwise.
// In this header for its table of cases.
std::optional<std::vector<PendingHandoff>> lookahead_handoffs(const TavrinDecision& decision);

// Puts the non-blank blockers, one "- " line each, in front of every
// handoff's trimmed text; no blocker left changes nothing.
// In this header for its edge cases.
void splice_blockers(std::vector<PendingHandoff>& handoffs, const std::vector<std::string>& blockers);

// Wake numbers of lookahead wakes are the round's plus this, so that they
// never meet the numbers of the job's own wakes.
inline constexpr std::uint32_t LOOKAHEAD_WAKE_OFFSET = 10'000;
// In this header for its edge cases at the top of the range.
std::uint32_t lookahead_wake_number(std::uint32_t round);

// One orchestrator wake on the given session and receipt, reporting to the
// given sink, with the given wake number. The runner binds the rest of the
// job (driver, brief, backend, work token, job id). Called from another
// thread than the round's; the session and receipt are its own copies.
using LookaheadWake = std::function<platform::Result<TavrinDecision>(
    session::TavrinSession& session, prep::PrepReceipt& prep, const events::WakeSink& sink,
    std::uint32_t wake_number)>;

// Given when a lookahead wake ended by throwing instead of answering.
inline constexpr std::string_view LOOKAHEAD_LOST_TEXT = "Tavrin lookahead wake ended without a decision.";

struct LookaheadResult {
  // Without a user-interface surface: an empty decision (no action, no
  // handoffs).
  platform::Result<TavrinDecision> decision = TavrinDecision{};
  // The lookahead wake's events in the order it reported them, not yet
  // handed to the job's sink.
  std::vector<ledger::AutopilotWakeEvent> events;
};

struct CodingRoundResult {
  platform::Result<SendTurnOutcome> coding;
  LookaheadResult lookahead;
};

// The runner's whole step for a handoff decision: the first round of a job
// with a user-interface surface goes to coding agent A alone; the round runs
// with its lookahead; the lookahead's events go to the job's sink after the
// round; a delivered round whose lookahead proposed handoffs that the
// dispatch join still finds valid seats the lookahead's files on `session`
// and sends the handoffs, blockers first, as the next round, whose outcome
// is the result. Every other delivered round gives
// Delivered. `handoffs` must not be empty.
platform::Result<SendTurnOutcome> run_coding_round(const SendInputs& inputs, session::TavrinSession& session,
                                                   std::vector<PendingHandoff> handoffs, std::uint32_t round,
                                                   const LookaheadWake& lookahead);

}  // namespace tavrin::coding
