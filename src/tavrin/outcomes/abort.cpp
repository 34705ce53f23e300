/*
 * Decides how a job stops when it is paused, cancelled or disconnected. take_work_abort is the
 * entry after a failed step: it first looks for a disconnect or cancel, then for a user pause, and
 * parks the job on its gate if there is one. Receipts and seal errors from the helpers are folded
 * into one WorkAbort, whose kind tells the caller how to go on.
 */
#include "tavrin/outcomes/abort.hpp"

#include <utility>

#include "tavrin/backend/coding_backend.hpp"

namespace tavrin::outcomes {

namespace {

WorkAbort from_result(platform::Result<TavrinReceipt> result) {
  WorkAbort outcome;
  if (result) {
    outcome.kind = WorkAbort::Kind::Receipt;
    outcome.receipt = std::move(*result);
  } else {
    outcome.kind = WorkAbort::Kind::Error;
    outcome.error = std::move(result.error());
  }
  return outcome;
}

WorkAbort with_receipt(TavrinReceipt receipt) {
  WorkAbort outcome;
  outcome.kind = WorkAbort::Kind::Receipt;
  outcome.receipt = std::move(receipt);
  return outcome;
}

}  // namespace

bool can_seal_world(const session::TavrinSession& session, bool ready) {
  return ready && has_slot_a_thread(session);
}

bool can_user_pause_seal(const session::TavrinSession& session) { return has_slot_a_thread(session); }

bool user_pause_requested(const CancellationToken& pause, const CancellationToken& disconnect,
                          const CancellationToken& cancel) {
  // A user pause counts only while it stands alone, so a disconnect or cancel arriving with it
  // takes precedence.
  return pause.is_cancelled() && !disconnect.is_cancelled() && !cancel.is_cancelled();
}

std::optional<PauseReason> cooperative_pause_reason(const CancellationToken& pause,
                                                    const CancellationToken& disconnect) {
  if (disconnect.is_cancelled()) return PauseReason::Disconnect;
  if (pause.is_cancelled()) return PauseReason::User;
  return std::nullopt;
}

void refresh_live_tokens(const std::optional<supervisor::JobPauseGate>& gate, LiveTokens& tokens) {
  if (!gate) return;
  tokens.cancel = gate->cancel_token();
  tokens.pause = gate->pause_token();
  tokens.disconnect = gate->disconnect_token();
  tokens.work = gate->work_token();
}

platform::Result<TavrinReceipt> seal_paused_world(const JobWorld& world, PauseReason reason,
                                                  std::optional<std::string_view> detail) {
  seals::TavrinSeal seal = seals::TavrinSeal::create(
      world.job_id, world.brief.project_folder, world.brief.outcome_intent,
      world.brief.notes_for_coding_agent_supervisor, world.rounds, reason, world.session, world.prep,
      world.driver.model);
  // The seal holds its own copy of the flight, as the world only borrows it.
  if (world.pending_flight) seal.pending_flight = *world.pending_flight;
  VV_TRY(seals::write_seal(seal, world.brief.brain_root));
  return paused_receipt(world.session, world.rounds, reason, detail);
}

std::optional<platform::Result<TavrinReceipt>> receipt_after_disconnect_or_cancel(const JobWorld& world,
                                                                                   const LiveTokens& tokens) {
  // With a coding thread a disconnect wins over a cancel, so the job is sealed. Without one the
  // disconnect is passed over here and only a cancel gives a receipt.
  if (tokens.disconnect.is_cancelled() && has_slot_a_thread(world.session)) {
    return seal_paused_world(world, PauseReason::Disconnect, std::nullopt);
  }
  if (tokens.cancel.is_cancelled()) return cancelled_receipt(world.session, world.rounds);
  return std::nullopt;
}

ParkOutcome park_user_pause(const supervisor::JobPauseGate& gate, const JobWorld& world) {
  ParkOutcome outcome;
  if (can_user_pause_seal(world.session)) {
    auto sealed = seal_paused_world(world, PauseReason::User, std::nullopt);
    if (!sealed) outcome.seal_error = std::move(sealed.error());
  }
  // Sealing is tried before the job is marked parked and blocks, so the attempt is over by the
  // time it waits.
  gate.mark_parked();
  gate.park_until_resume();
  // Asks the gate itself, since the wait may have ended through a change made after the caller
  // took its tokens. If both hold, cancel wins.
  if (gate.cancel_token().is_cancelled()) {
    outcome.stopped = std::string(PARK_CANCELLED);
  } else if (gate.is_disconnect_pause()) {
    outcome.stopped = std::string(PARK_DISCONNECT);
  }
  return outcome;
}

WorkAbort take_work_abort(const std::optional<supervisor::JobPauseGate>& gate, const JobWorld& world,
                          const LiveTokens& tokens, std::string_view error) {
  if (auto ended = receipt_after_disconnect_or_cancel(world, tokens)) return from_result(std::move(*ended));

  if (!user_pause_requested(tokens.pause, tokens.disconnect, tokens.cancel)) {
    // The error text is consulted too, so a step that reports its own cancellation ends the job as
    // cancelled even if neither token shows it. Otherwise the default result, NoAbort, leaves the
    // error to the caller.
    if (tokens.cancel.is_cancelled() || tokens.work.is_cancelled() || backend::is_cancelled_text(error)) {
      return with_receipt(cancelled_receipt(world.session, world.rounds));
    }
    return {};
  }

  // Without a gate there is nothing to wait on, so the run ends here with a paused receipt or the
  // seal's error.
  if (!gate) return from_result(seal_paused_world(world, PauseReason::User, std::nullopt));

  ParkOutcome parked = park_user_pause(*gate, world);
  WorkAbort outcome;
  if (!parked.stopped) {
    outcome.kind = WorkAbort::Kind::Resumed;
  } else if (*parked.stopped == PARK_DISCONNECT) {
    // Sealed again, now as a disconnect, with or without a coding thread.
    outcome = from_result(seal_paused_world(world, PauseReason::Disconnect, std::nullopt));
  } else {
    outcome = with_receipt(cancelled_receipt(world.session, world.rounds));
  }
  // Set last, because the branches above may replace the whole outcome. It accompanies a resumed
  // job as well, whose seal may have failed before it parked.
  outcome.park_seal_error = std::move(parked.seal_error);
  return outcome;
}

}  // namespace tavrin::outcomes
