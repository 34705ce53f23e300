/*
 * Drives one job as a blocking state machine: run() fills session_, prep_, rounds_ and pending_
 * through fresh_start() or resume(), then round_loop() repeats until a step yields a receipt or an
 * error. Setup, apply() and act() share one convention: an empty optional means carry on, a filled
 * one ends the run with that result. A flight held in pending_ goes out before a new wake is made,
 * and a wake voided by a user pause gives its round number back. The tokens are looked at before
 * and after the long steps, so a stop takes effect between them.
 */
#include "tavrin/run/session_runner.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include "platform/text/trim.hpp"
#include "tavrin/coding/coding_send.hpp"
#include "tavrin/coding/round.hpp"
#include "tavrin/outcomes/soft_fail.hpp"
#include "tavrin/prep/prep_after_recon.hpp"
#include "tavrin/types/decision.hpp"
#include "tavrin/wake_texts/verification.hpp"

namespace tavrin::run {

namespace {

using outcomes::TavrinReceipt;
using outcomes::TavrinStatus;
using platform::Result;
using seals::PauseReason;
using seals::PendingFlight;
using types::PendingHandoff;
using types::SendTurnOutcome;
using types::TavrinDecision;

// Takes back the round counted for a wake that did not stand; 0 stays 0 instead of wrapping to
// 4294967295.
std::uint32_t run_one_less(std::uint32_t rounds) { return rounds > 0 ? rounds - 1 : 0; }

// Absent and blank texts both give false, so a caller may dereference the optional after a true
// result.
bool run_has_text(const std::optional<std::string>& text) {
  return text && !platform::text::is_blank(*text);
}

// Owns the state of the whole run. The closures made in send_inputs() and act() capture this, so
// the object must stay in place while a round is under way.
class SessionRun {
 public:
  explicit SessionRun(SessionRunInputs inputs) : in_(std::move(inputs)) {
    // Every wake quotes the whole conversation so far; interned, the events
    // of the run share the messages they have in common, so the ledger the
    // host keeps grows with the wakes and not with their square.
    in_.wake_sink = events::interning_sink(std::move(in_.wake_sink));
    // The brief's model settings win over the driver's; when neither has any, model_ stays empty
    // and is handed on that way.
    model_ = in_.brief.backend_model_config();
    if (!model_) model_ = in_.driver.backend_model_config();
  }

  Result<TavrinReceipt> run() {
    if (in_.seal) {
      if (auto end = resume()) return std::move(*end);
    } else {
      if (auto end = fresh_start()) return std::move(*end);
    }
    return round_loop();
  }

 private:
  // The round count is a parameter because a failed wake is reported with its own round taken off
  // while rounds_ still includes it.
  outcomes::JobWorld world(std::uint32_t rounds) const {
    return outcomes::JobWorld{in_.brief, in_.job_id, in_.driver, session_, prep_, rounds, pending_};
  }

  // The detail is given only for a soft failure, where it carries the error text of the wake; the
  // other pauses leave it out.
  Result<TavrinReceipt> seal(PauseReason reason, std::uint32_t rounds,
                             std::optional<std::string_view> detail = std::nullopt) const {
    return outcomes::seal_paused_world(world(rounds), reason, detail);
  }

  // Keeps the job resumable should this process die without a word (killed,
  // crashed, the machine lost power): the seal an orderly exit would write,
  // rewritten as the job goes. Every end of the job replaces or removes it.
  void checkpoint(const session::TavrinSession& session, const std::optional<PendingFlight>& flight) const {
    if (platform::text::is_blank(in_.brief.brain_root) || !outcomes::can_seal_world(session, true)) return;
    // Uses the session and flight handed in, not session_ and pending_: by the time a flight goes
    // out, round_loop() has already emptied pending_.
    const outcomes::JobWorld at{in_.brief, in_.job_id, in_.driver, session, prep_, rounds_, flight};
    // A checkpoint that cannot be written is only logged and the run goes on, since losing it
    // matters only if the process dies.
    if (auto kept = outcomes::seal_paused_world(at, PauseReason::Disconnect, std::nullopt); !kept) {
      std::fprintf(stderr, "[desktop] tavrin job %s not kept on disk: %s\n", in_.job_id.c_str(),
                   kept.error().c_str());
    }
  }

  // Each pass of the retry loops and of round_loop() begins with this, so that a step repeated
  // after a pause gets the tokens the gate holds now and not the ones that stopped it.
  void refresh() { outcomes::refresh_live_tokens(in_.gate, in_.tokens); }

  bool user_pause() const {
    return outcomes::user_pause_requested(in_.tokens.pause, in_.tokens.disconnect, in_.tokens.cancel);
  }

  // What take_work_abort decided after a failed step of the fresh start.
  struct StepAbort {
    // Resumed asks the caller to repeat the step, NoAbort leaves the step's error to the caller,
    // and End means that the run stops with the result in end.
    enum class Kind { Resumed, NoAbort, End } kind = Kind::NoAbort;
    // Only meaningful for End; the empty receipt merely gives the field a value in the other two
    // cases.
    Result<TavrinReceipt> end = TavrinReceipt{};
  };

  // The world is described with 0 rounds because the fresh start comes before the first wake.
  StepAbort step_abort(std::string_view error) {
    const outcomes::WorkAbort abort = outcomes::take_work_abort(in_.gate, world(0), in_.tokens, error);
    switch (abort.kind) {
      case outcomes::WorkAbort::Kind::Resumed:
        refresh();
        return {StepAbort::Kind::Resumed};
      case outcomes::WorkAbort::Kind::NoAbort:
        return {StepAbort::Kind::NoAbort};
      case outcomes::WorkAbort::Kind::Receipt:
        return {StepAbort::Kind::End, *abort.receipt};
      case outcomes::WorkAbort::Kind::Error:
        break;
    }
    return {StepAbort::Kind::End, platform::fail(abort.error)};
  }

  // ---- fresh start ----

  std::optional<Result<TavrinReceipt>> fresh_start() {
    session_ = session::TavrinSession{};
    if (in_.tokens.cancel.is_cancelled()) return Result<TavrinReceipt>(outcomes::cancelled_receipt(session_, 0));

    backend::AttachInfo attach;
    for (;;) {
      refresh();
      if (user_pause()) {
        // The world handed on by step_abort() includes prep_, and nothing has been prepared yet.
        prep_ = prep::PrepReceipt{};
        // No step has failed here; the cancelled text takes the place of an error, so that a pause
        // asked for before the attach is handled like one that interrupts it. On NoAbort control
        // falls through and the attach is tried.
        StepAbort abort = step_abort(backend::CANCELLED_TEXT);
        if (abort.kind == StepAbort::Kind::Resumed) continue;
        if (abort.kind == StepAbort::Kind::End) return std::move(abort.end);
      }
      auto attached = in_.backend
                          .attach(in_.brief.project_folder, in_.brief.outcome_intent, model_, in_.job_id,
                                  std::nullopt, in_.tokens.work)
                          .wait();
      if (attached) {
        attach = std::move(*attached);
        break;
      }
      // A failed attach may only be the effect of a pause or cancel, so the tokens are consulted
      // before the error is reported as an attach failure.
      StepAbort abort = step_abort(attached.error());
      if (abort.kind == StepAbort::Kind::Resumed) continue;
      if (abort.kind == StepAbort::Kind::End) return std::move(abort.end);
      return Result<TavrinReceipt>(platform::fail(std::string(ATTACH_FAILED_PREFIX) + attached.error()));
    }

    session_.coding_thread_id = attach.slot_a_thread_id;
    session_.coding_thread_id_b = attach.slot_b_thread_id;
    // The host learns the thread id before the two checks below, so it has the id even when the
    // run fails on one of them.
    if (in_.thread_sink) in_.thread_sink(attach.slot_a_thread_id);
    if (platform::text::is_blank(attach.workspace_map)) {
      return Result<TavrinReceipt>(platform::fail(std::string(ATTACH_NO_MAP_TEXT)));
    }
    if (!in_.recon_hook) return Result<TavrinReceipt>(platform::fail(std::string(NO_RECON_HOOK_TEXT)));

    ReplaceReconOutput recon;
    for (;;) {
      refresh();
      // Taken anew for each attempt, so the time reported for a failure leaves out earlier
      // attempts and the time spent paused.
      const auto start = in_.wake_tuning.clock->steady_now();
      auto output = in_.recon_hook(in_.driver, in_.brief, attach.workspace_map, attach.workspace_has_source_files,
                                   in_.tokens.work, in_.wake_sink, session_.coding_thread_id);
      if (output) {
        recon = std::move(*output);
        break;
      }
      // Must come before step_abort(): the event is marked cancelled or failed by looking at the
      // tokens, and step_abort() refreshes them once a pause is lifted.
      report_recon_failure(output.error(), start);
      // Gives a world handed on by step_abort() at least the workspace map; a later attempt that
      // succeeds replaces this receipt with a full one.
      prep_ = prep::PrepReceipt{};
      prep_.current_world_state = attach.workspace_map;
      StepAbort abort = step_abort(output.error());
      if (abort.kind == StepAbort::Kind::Resumed) continue;
      if (abort.kind == StepAbort::Kind::End) return std::move(abort.end);
      return Result<TavrinReceipt>(platform::fail(output.error()));
    }

    if (run_has_text(recon.sealed_outcome_intent)) {
      // Changed in the brief itself, so later wakes, sends and checkpoints work with the recon's
      // wording. The attach above still used the first one.
      in_.brief.outcome_intent = std::string(platform::text::trim(*recon.sealed_outcome_intent));
    }
    // Builds a new receipt and drops the one a failed attempt may have left, so the copying below
    // has to follow it.
    prep_ = prep::PrepReceipt::from_recon(recon.recon_decision, attach.workspace_map,
                                          attach.workspace_has_source_files);
    copy_recon_into_receipt(recon);
    session_.absorb_current_versions_facts(recon.current_versions_facts, std::nullopt, false);

    // Only the preparation is repeated after a pause; the recon's output lives outside this loop
    // and is used again.
    for (;;) {
      refresh();
      auto prepared = prep::run_prep_after_recon(in_.backend, in_.job_id, session_, recon.recon_decision, prep_,
                                                 in_.tokens.work, in_.wake_sink, recon.prep_done, model_,
                                                 *in_.wake_tuning.clock);
      if (prepared) break;
      StepAbort abort = step_abort(prepared.error());
      if (abort.kind == StepAbort::Kind::Resumed) continue;
      if (abort.kind == StepAbort::Kind::End) return std::move(abort.end);
      return Result<TavrinReceipt>(platform::fail(std::string(PREP_FAILED_PREFIX) + prepared.error()));
    }
    // The count goes up just before a wake, so the first wake is round 1.
    rounds_ = 0;
    pending_.reset();
    return std::nullopt;
  }

  void report_recon_failure(const std::string& error, std::chrono::steady_clock::time_point start) const {
    ledger::AutopilotWakeEvent event =
        ledger::AutopilotWakeEvent::create(in_.job_id, ledger::WakeActor::WorldRecon, in_.driver.model);
    // The tokens decide, not the error text: once one of the three is cancelled, the failure
    // counts as a stop and its own text is replaced.
    const bool stopped = in_.tokens.pause.is_cancelled() || in_.tokens.disconnect.is_cancelled() ||
                         in_.tokens.cancel.is_cancelled();
    event.result = stopped ? ledger::WakeResult::Cancelled : ledger::WakeResult::Failed;
    event.error = stopped ? std::string(backend::CANCELLED_TEXT) : error;
    event.coding_thread_id = session_.coding_thread_id;
    const auto elapsed = in_.wake_tuning.clock->steady_now() - start;
    // A clock that has not advanced leaves elapsed_ms as created, which also keeps a negative
    // duration out of the unsigned cast.
    if (elapsed > std::chrono::steady_clock::duration::zero()) {
      event.elapsed_ms =
          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    }
    if (in_.wake_sink) in_.wake_sink(std::move(event));
  }

  // A text replaces its field only when it has content, so a blank one cannot wipe what
  // from_recon() put there. The flags and lists are copied outright, even when false or empty.
  void copy_recon_into_receipt(const ReplaceReconOutput& recon) {
    const auto copy = [](const std::optional<std::string>& from, std::string& to) {
      if (run_has_text(from)) to = *from;
    };
    copy(recon.responsibilities_map, prep_.responsibilities_map);
    copy(recon.recon_research_answers, prep_.recon_research_answers);
    copy(recon.polish_directives, prep_.polish_directives);
    copy(recon.mockup_vision, prep_.mockup_vision);
    copy(recon.visual_surfaces, prep_.visual_surfaces);
    copy(recon.salience_query, prep_.salience_query);
    prep_.has_ui_surface = recon.has_ui_surface;
    prep_.mock_needed = recon.mock_needed;
    prep_.mock_needed_reason = recon.mock_needed_reason;
    prep_.minimum_inputs_or_data = recon.minimum_inputs_or_data;
    prep_.schema_paths = recon.schema_paths;
  }

  // ---- resume ----

  std::optional<Result<TavrinReceipt>> resume() {
    seals::TavrinSeal& sealed = *in_.seal;
    session_ = sealed.session;
    prep_ = sealed.prep;
    rounds_ = sealed.rounds;
    pending_ = sealed.pending_flight;
    // The session's own thread id comes first; the copy in the seal is used when that one is
    // missing or blank, and with neither there is no chat to go back to.
    std::optional<std::string> thread = session_.coding_thread_id;
    if (!run_has_text(thread)) thread = sealed.thread_id;
    if (!run_has_text(thread)) return Result<TavrinReceipt>(platform::fail(std::string(SEAL_NO_THREAD_TEXT)));

    // Looked at before the backend is touched. The restored rounds and pending flight go into the
    // new seal, so a job stopped right after its resume loses nothing.
    if (auto reason = outcomes::cooperative_pause_reason(in_.tokens.pause, in_.tokens.disconnect)) {
      return seal(*reason, rounds_);
    }
    if (in_.tokens.cancel.is_cancelled()) return Result<TavrinReceipt>(outcomes::cancelled_receipt(session_, rounds_));

    auto attached = in_.backend
                        .attach(in_.brief.project_folder, in_.brief.outcome_intent, model_, in_.job_id, std::nullopt,
                                in_.tokens.work)
                        .wait();
    if (!attached) {
      if (auto receipt = outcomes::receipt_after_disconnect_or_cancel(world(rounds_), in_.tokens)) return receipt;
      // A cancelled work token alone is enough here: the re-attach was stopped rather than broken,
      // so the job ends as cancelled and not as failed.
      if (in_.tokens.work.is_cancelled() || in_.tokens.cancel.is_cancelled()) {
        return Result<TavrinReceipt>(outcomes::cancelled_receipt(session_, rounds_));
      }
      return Result<TavrinReceipt>(platform::fail(std::string(REATTACH_FAILED_PREFIX) + attached.error()));
    }
    // The sealed thread is kept unless the backend names the same one. With "t1" sealed, an attach
    // that answers "t2" still leaves the job on "t1".
    session_.coding_thread_id =
        platform::text::trim(attached->slot_a_thread_id) == *thread ? attached->slot_a_thread_id : *thread;
    // Slot B is filled in only when the seal had none; a sealed id is not replaced.
    if (!run_has_text(session_.coding_thread_id_b) && run_has_text(attached->slot_b_thread_id)) {
      session_.coding_thread_id_b = std::string(platform::text::trim(*attached->slot_b_thread_id));
    }
    if (in_.thread_sink) in_.thread_sink(*session_.coding_thread_id);
    return std::nullopt;
  }

  // ---- rounds ----

  coding::SendInputs send_inputs(bool record_user_turn) const {
    // The closure lets a send checkpoint the job with the flight it is sending, which pending_ no
    // longer holds. It captures this, so the inputs must not outlive the run.
    return coding::SendInputs{in_.backend,
                              in_.wake_sink,
                              in_.job_id,
                              model_,
                              in_.tokens,
                              in_.brief,
                              in_.driver,
                              prep_,
                              rounds_,
                              record_user_turn,
                              *in_.wake_tuning.clock,
                              [this](const session::TavrinSession& session, const PendingFlight& flight) {
                                checkpoint(session, flight);
                              }};
  }

  // Nothing: go on with the next pass.
  std::optional<Result<TavrinReceipt>> apply(Result<SendTurnOutcome> outcome) {
    if (!outcome) return Result<TavrinReceipt>(platform::fail(std::move(outcome.error())));
    if (auto* paused = std::get_if<types::PauseRequested>(&*outcome)) {
      // A pause during a send does not end the run here. The flight goes back into pending_, and
      // the next pass of round_loop() parks or seals with it and sends it after the resume.
      pending_ = paused->flight;
      return std::nullopt;
    }
    if (auto* ended = std::get_if<types::Ended>(&*outcome)) return Result<TavrinReceipt>(ended->receipt);
    return std::nullopt;
  }

  // Disconnect is looked at first, then a user pause, then cancel, both before a pass starts work
  // and after a successful wake.
  Result<TavrinReceipt> round_loop() {
    for (;;) {
      refresh();
      if (in_.tokens.disconnect.is_cancelled()) return seal(PauseReason::Disconnect, rounds_);
      if (user_pause()) {
        // Without a gate there is nothing to wait on, so a user pause ends the run with a seal;
        // with one, the run parks here until the pause is lifted or turns into a stop.
        if (!in_.gate) return seal(PauseReason::User, rounds_);
        const outcomes::ParkOutcome park = outcomes::park_user_pause(*in_.gate, world(rounds_));
        // The pause was lifted; the new pass reads the tokens again before doing anything else.
        if (!park.stopped) continue;
        if (*park.stopped == outcomes::PARK_CANCELLED) return outcomes::cancelled_receipt(session_, rounds_);
        if (*park.stopped == outcomes::PARK_DISCONNECT) return seal(PauseReason::Disconnect, rounds_);
        return platform::fail(*park.stopped);
      }
      if (in_.tokens.cancel.is_cancelled()) return outcomes::cancelled_receipt(session_, rounds_);
      // A flight kept for later records its own point as it goes out.
      if (!pending_) checkpoint(session_, std::nullopt);

      // Emptied before the send, so that a flight is not sent again on the next pass; only a new
      // pause, through apply(), puts one back.
      if (std::optional<PendingFlight> flight = std::exchange(pending_, std::nullopt)) {
        // A kept flight goes out without a wake and without raising rounds_, so it stays under the
        // round it was kept with.
        const coding::SendInputs inputs = send_inputs(false);
        auto outcome = flight->kind == PendingFlight::Kind::message
                           ? coding::send_user_message_and_record_turn(inputs, session_, flight->text, flight->slot)
                           : coding::send_parallel_messages_and_record_turns(inputs, session_, flight->handoffs);
        if (auto end = apply(std::move(outcome))) return std::move(*end);
        continue;
      }

      // Counted before the wake because the wake carries its number. With rounds_ at 3, wake 4
      // interrupted by a user pause sets rounds_ back to 3, and after the resume it is made again
      // as 4.
      ++rounds_;
      auto decision = wake::wake_tavrin(in_.backend, in_.driver, in_.brief, session_, prep_, in_.wake_sink,
                                        in_.tokens.work, in_.job_id, rounds_, in_.wake_tuning);
      if (!decision) {
        const std::string& error = decision.error();
        // The failed wake is not counted in a seal made here, so a resumed job makes it again
        // under the same number.
        if (auto receipt = outcomes::receipt_after_disconnect_or_cancel(world(run_one_less(rounds_)), in_.tokens)) {
          return std::move(*receipt);
        }
        // The error is dropped, being taken as an effect of the pause; the next pass parks or
        // seals.
        if (user_pause()) {
          rounds_ = run_one_less(rounds_);
          continue;
        }
        // Unlike the paths for a pause, this one keeps the interrupted wake in the count, as the
        // job will not make it again.
        if (in_.tokens.cancel.is_cancelled() || in_.tokens.work.is_cancelled()) {
          return outcomes::cancelled_receipt(session_, rounds_);
        }
        // Only an error that soft_fail_pause_reason() recognises, in a session that can be sealed,
        // pauses the job, with the error as detail. Otherwise the run fails with it.
        if (outcomes::can_seal_world(session_, true)) {
          if (auto reason = outcomes::soft_fail_pause_reason(error)) {
            return seal(*reason, run_one_less(rounds_), error);
          }
        }
        return platform::fail(error);
      }
      if (in_.tokens.disconnect.is_cancelled()) return seal(PauseReason::Disconnect, rounds_);
      // A decision that arrives during a user pause is thrown away, and the wake is made again
      // after the resume.
      if (user_pause()) {
        rounds_ = run_one_less(rounds_);
        continue;
      }
      if (in_.tokens.cancel.is_cancelled()) return outcomes::cancelled_receipt(session_, rounds_);
      if (auto end = act(std::move(*decision))) return std::move(*end);
    }
  }

  // Used for the two ends the orchestrator decides itself, done and blocked.
  TavrinReceipt closing_receipt(TavrinStatus status, std::string summary, std::optional<std::string> blocker) const {
    TavrinReceipt receipt;
    receipt.status = status;
    receipt.summary = std::move(summary);
    receipt.blocker = std::move(blocker);
    receipt.coding_thread_id = session_.coding_thread_id;
    receipt.rounds = rounds_;
    return receipt;
  }

  // One live item of any of the three sorts is enough; without a receipt from a last turn nothing
  // holds the job open.
  bool receipt_holds_live_items() const {
    const auto& receipt = session_.latest_turn_receipt;
    return receipt && (!receipt->active_resources.empty() || receipt->blocked_human_input.has_value() ||
                       !receipt->outstanding_approvals.empty());
  }

  // Carries out one decision. An empty result leads to the next pass, and with it to a new wake or
  // to a flight that a pause kept back.
  std::optional<Result<TavrinReceipt>> act(TavrinDecision decision) {
    if (decision.action == types::ACTION_BLOCKED) {
      // The summary steps in for a blank blocker, so a blocked receipt has its blocker field set.
      std::optional<std::string> blocker =
          run_has_text(decision.blocker) ? decision.blocker : std::optional<std::string>(decision.summary);
      return Result<TavrinReceipt>(closing_receipt(TavrinStatus::Blocked, decision.summary, std::move(blocker)));
    }
    if (decision.action == types::ACTION_DONE) {
      // This ends the run with an error; the orchestrator is not asked again.
      if (receipt_holds_live_items()) return Result<TavrinReceipt>(platform::fail(std::string(LIVE_RECEIPT_TEXT)));
      // Refuses a done only while the flag is unset. If wake 5 says done over a failed check, the
      // run goes on; if wake 6 says done again with the flag still set, the job closes.
      if (wake_texts::has_failed_verification(session_.latest_verification_receipts) &&
          !session_.verification_close_challenge_issued) {
        // The next wake sees the failed check and must answer it once.
        session_.verification_close_challenge_issued = true;
        return std::nullopt;
      }
      return Result<TavrinReceipt>(closing_receipt(TavrinStatus::Done, decision.summary, std::nullopt));
    }
    if (decision.action == types::ACTION_MESSAGE || decision.action == types::ACTION_PARALLEL_MESSAGE) {
      // The handoffs count, not which of the two actions was named: a plain message that carries
      // handoffs sends them all, and a parallel one without any falls back to its message text,
      // sent to slot "a".
      std::vector<PendingHandoff> handoffs = std::move(decision.handoffs);
      if (handoffs.empty()) {
        if (!run_has_text(decision.message)) {
          return Result<TavrinReceipt>(platform::fail(std::string(EMPTY_SEND_TEXT)));
        }
        handoffs.push_back(PendingHandoff{"a", std::string(platform::text::trim(*decision.message))});
      }
      // Lets the coding round make a wake of its own, on the session and preparation it passes in
      // rather than on session_ and prep_. The work token is copied into the closure, so the wake
      // keeps the one its round began with.
      const coding::LookaheadWake lookahead = [this, work = in_.tokens.work](
                                                  session::TavrinSession& session, prep::PrepReceipt& prep,
                                                  const events::WakeSink& sink, std::uint32_t number) {
        return wake::wake_tavrin(in_.backend, in_.driver, in_.brief, session, prep, sink, work, in_.job_id, number,
                                 in_.wake_tuning);
      };
      return apply(coding::run_coding_round(send_inputs(true), session_, std::move(handoffs), rounds_, lookahead));
    }
    return Result<TavrinReceipt>(platform::fail("Tavrin returned unknown action `" + decision.action + "`."));
  }

  SessionRunInputs in_;
  std::optional<brief::BackendModelConfig> model_;
  session::TavrinSession session_;
  prep::PrepReceipt prep_;
  // Counts the wakes, including the one under way.
  std::uint32_t rounds_ = 0;
  // A send that a pause held back or a seal brought along; empty while a new wake is made.
  std::optional<PendingFlight> pending_;
};

}  // namespace

// Exceptions from building the run as well as from running it become an error text, so the caller
// has one way to learn of a failure.
Result<TavrinReceipt> run_tavrin_session(SessionRunInputs inputs) {
  try {
    SessionRun run(std::move(inputs));
    return run.run();
  } catch (const std::exception& error) {
    return platform::fail(std::string("Tavrin session failed: ") + error.what());
  }
}

}  // namespace tavrin::run
