#include "tavrin/coding/coding_send.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "llm/chat_wire.hpp"
#include "platform/text/trim.hpp"
#include "tavrin/ledger/wake_event.hpp"
#include "tavrin/outcomes/receipt.hpp"
#include "tavrin/wake_texts/coding_send.hpp"

namespace tavrin::coding {

namespace {

using backend::TurnResult;
using ledger::AutopilotWakeEvent;
using ledger::WakeActor;
using ledger::WakeResult;
using seals::PendingFlight;

constexpr std::string_view SLOT_A = "a";
constexpr std::string_view SLOT_B = "b";

std::string missing_slot_thread_text(std::string_view slot) {
  std::string text(MISSING_SLOT_THREAD_PREFIX);
  text += slot;
  text += '.';
  return text;
}

std::uint64_t send_elapsed_ms(const platform::time::Clock& clock, std::chrono::steady_clock::time_point start) {
  const auto elapsed = clock.steady_now() - start;
  if (elapsed <= std::chrono::steady_clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

bool any_job_token_cancelled(const outcomes::LiveTokens& tokens) {
  return tokens.work.is_cancelled() || tokens.cancel.is_cancelled() || tokens.pause.is_cancelled() ||
         tokens.disconnect.is_cancelled();
}

std::string reply_for_orchestrator(const TurnResult& turn) {
  return wake_texts::assistant_text_for_tavrin(turn.reply, turn.status == backend::TURN_FAILED, turn.error,
                                               turn.receipt.step_budget_exhausted);
}

// The event of a coding turn that ended (completed or failed).
void fill_ended_turn(AutopilotWakeEvent& event, const TurnResult& turn, const std::string& reply) {
  event.result = turn.status == backend::TURN_FAILED ? WakeResult::Failed : WakeResult::Ok;
  event.result_summary = reply;
  event.turn_id = turn.turn_id;
  event.error = turn.error;
  event.usage = turn.receipt.usage.value_or(llm::usage::LlmUsage{});
}

void hand_over(const events::WakeSink& sink, AutopilotWakeEvent event) {
  if (sink) sink(std::move(event));
}

// A coding turn is on the job's record from the moment it is sent, as
// "running", and its ending is reported later under the same wake id. A
// cancel that ends the job in the middle of the turn settles its receipt
// before the stopped turn comes back, and must still find the turn there.
void hand_over_started(const events::WakeSink& sink, const AutopilotWakeEvent& event) {
  if (!sink) return;
  AutopilotWakeEvent started = event;
  started.result = WakeResult::Running;
  sink(std::move(started));
}

// After a stopped or cancelled coding turn: a disconnect seals the job with
// the flight in it, a job cancel ends it cancelled, and a user pause keeps the
// flight for after the resume. A turn stopped with none of these asked of the
// job was stopped from its own chat: the person wanted it to halt, not to lose
// it, so the job pauses with a seal and the flight goes out again on resume.
platform::Result<SendTurnOutcome> apply_stop_rule(const SendInputs& inputs, const session::TavrinSession& session,
                                                  const PendingFlight& flight) {
  const std::optional<PendingFlight> pending = flight;
  const outcomes::JobWorld world{inputs.brief, inputs.job_id, inputs.driver, session,
                                 inputs.prep,  inputs.rounds, pending};
  if (auto ended = outcomes::receipt_after_disconnect_or_cancel(world, inputs.tokens)) {
    if (!*ended) return platform::fail(std::move(ended->error()));
    return SendTurnOutcome(types::Ended{std::move(**ended)});
  }
  if (outcomes::user_pause_requested(inputs.tokens.pause, inputs.tokens.disconnect, inputs.tokens.cancel)) {
    return SendTurnOutcome(types::PauseRequested{flight});
  }
  auto sealed = outcomes::seal_paused_world(world, seals::PauseReason::User, std::nullopt);
  if (!sealed) return platform::fail(std::move(sealed.error()));
  return SendTurnOutcome(types::Ended{std::move(*sealed)});
}

// The message a stopped turn goes out with again: its own, then what the
// stopped attempt did, so that the step neither repeats blind what it ran
// nor takes it for undone.
std::string told_of_stopped_attempt(const std::string& message, const TurnResult& stopped) {
  if (!stopped.stopped_attempt || platform::text::is_blank(*stopped.stopped_attempt)) return message;
  return message + "\n\n" + std::string(STOPPED_ATTEMPT_HEADING) + *stopped.stopped_attempt;
}

backend::BackendFuture<TurnResult> start_turn(const SendInputs& inputs, const std::string& thread_id,
                                              std::string message, std::string slot,
                                              const std::optional<platform::Json>& deposit) {
  return inputs.backend.send_as_user_on_slot(std::string(inputs.job_id), thread_id, std::move(message),
                                             std::move(slot), inputs.model, inputs.tokens.work, deposit,
                                             inputs.prep.polish_directives);
}

}  // namespace

platform::Result<SendTurnOutcome> send_user_message_and_record_turn(const SendInputs& inputs,
                                                                    session::TavrinSession& session,
                                                                    std::string_view message, std::string_view slot) {
  const std::string normalized = wake_texts::normalize_slot(slot);
  const PendingFlight flight = PendingFlight::message(std::string(message), normalized);
  const std::optional<std::string> thread = session.thread_for_slot(normalized);
  if (!thread) return platform::fail(missing_slot_thread_text(normalized));
  if (inputs.record_user_turn) session.push_user_slot(message, normalized);
  if (inputs.before_turn) inputs.before_turn(session, flight);

  const auto start = inputs.clock.steady_now();
  AutopilotWakeEvent event = AutopilotWakeEvent::create(inputs.job_id, WakeActor::Coding, "");
  event.messages.push_back(llm::ChatMessage::bare("user", std::string(message)));
  event.coding_thread_id = *thread;
  hand_over_started(inputs.sink, event);

  platform::Result<TurnResult> answer =
      start_turn(inputs, *thread, std::string(message), normalized, session.current_versions_deposit).wait();

  if (!answer) {
    if (!any_job_token_cancelled(inputs.tokens)) {
      event.result = WakeResult::Failed;
      event.error = answer.error();
      event.elapsed_ms = send_elapsed_ms(inputs.clock, start);
      hand_over(inputs.sink, std::move(event));
      return platform::fail(std::string(SEND_FAILED_PREFIX) + answer.error());
    }
    // The backend's own text is noise once the job was being stopped.
    event.result = WakeResult::Cancelled;
    event.error = std::string(backend::CANCELLED_TEXT);
    event.elapsed_ms = send_elapsed_ms(inputs.clock, start);
    hand_over(inputs.sink, std::move(event));
    return apply_stop_rule(inputs, session, flight);
  }

  TurnResult& turn = *answer;
  // A turn that was answered is recorded even when a pause or cancel came in
  // right after it: its instruction must not go out a second time.
  if (turn.status == backend::TURN_STOPPED) {
    event.result = WakeResult::Cancelled;
    event.turn_id = turn.turn_id;
    event.elapsed_ms = send_elapsed_ms(inputs.clock, start);
    hand_over(inputs.sink, std::move(event));
    return apply_stop_rule(inputs, session,
                           PendingFlight::message(told_of_stopped_attempt(std::string(message), turn), normalized));
  }

  std::string reply = reply_for_orchestrator(turn);
  fill_ended_turn(event, turn, reply);
  event.elapsed_ms = send_elapsed_ms(inputs.clock, start);
  hand_over(inputs.sink, std::move(event));
  session.record_agent_turn_slot(std::move(reply), std::move(turn.receipt), std::move(turn.current_versions_text),
                                 std::move(turn.deposit), normalized);
  // A pause or cancel that came in meanwhile is the runner's to take at its
  // next step.
  return SendTurnOutcome(types::Delivered{});
}

platform::Result<SendTurnOutcome> send_parallel_messages_and_record_turns(
    const SendInputs& inputs, session::TavrinSession& session, const std::vector<PendingHandoff>& handoffs) {
  if (handoffs.empty()) return platform::fail(std::string(NO_HANDOFFS_TEXT));
  if (handoffs.size() == 1) {
    return send_user_message_and_record_turn(inputs, session, handoffs.front().text, handoffs.front().slot);
  }

  std::vector<PendingHandoff> sorted = handoffs;
  std::stable_sort(sorted.begin(), sorted.end(), [](const PendingHandoff& left, const PendingHandoff& right) {
    return wake_texts::normalize_slot(left.slot) < wake_texts::normalize_slot(right.slot);
  });
  std::optional<PendingHandoff> for_a;
  std::optional<PendingHandoff> for_b;
  for (const PendingHandoff& handoff : sorted) {
    (wake_texts::normalize_slot(handoff.slot) == SLOT_B ? for_b : for_a) = handoff;
  }
  if (!for_a || !for_b) {
    const PendingHandoff& only = for_a ? *for_a : *for_b;
    return send_user_message_and_record_turn(inputs, session, only.text, only.slot);
  }

  const PendingFlight flight = PendingFlight::parallel({*for_a, *for_b});
  if (inputs.record_user_turn) {
    session.push_user_slot(for_a->text, std::string(SLOT_A));
    session.push_user_slot(for_b->text, std::string(SLOT_B));
  }
  const auto start = inputs.clock.steady_now();
  const std::optional<std::string> thread_a = session.thread_for_slot(SLOT_A);
  if (!thread_a) return platform::fail(missing_slot_thread_text(SLOT_A));
  const std::optional<std::string> thread_b = session.thread_for_slot(SLOT_B);
  if (!thread_b) return platform::fail(missing_slot_thread_text(SLOT_B));
  if (inputs.before_turn) inputs.before_turn(session, flight);

  // Both turns are under way before either is waited for; neither is stopped
  // because of the other's result.
  AutopilotWakeEvent event_a = AutopilotWakeEvent::create(inputs.job_id, WakeActor::Coding, "");
  event_a.coding_thread_id = *thread_a;
  AutopilotWakeEvent event_b = AutopilotWakeEvent::create(inputs.job_id, WakeActor::Coding, "");
  event_b.coding_thread_id = *thread_b;
  hand_over_started(inputs.sink, event_a);
  hand_over_started(inputs.sink, event_b);
  const std::optional<platform::Json> deposit = session.current_versions_deposit;
  auto future_a = start_turn(inputs, *thread_a, for_a->text, std::string(SLOT_A), deposit);
  auto future_b = start_turn(inputs, *thread_b, for_b->text, std::string(SLOT_B), deposit);
  platform::Result<TurnResult> answer_a = future_a.wait();
  platform::Result<TurnResult> answer_b = future_b.wait();

  // When both turns were answered they are recorded whatever came in
  // meanwhile, so that neither instruction goes out a second time.
  const auto answered = [](const platform::Result<TurnResult>& answer) {
    return answer && answer->status != backend::TURN_STOPPED;
  };
  const bool stopping = !(answered(answer_a) && answered(answer_b)) && any_job_token_cancelled(inputs.tokens);

  // Each turn's wake ends as its turn did, slot A's reported first, whatever
  // the round then comes to.
  struct Side {
    std::string_view slot;
    platform::Result<TurnResult>* answer;
    AutopilotWakeEvent* event;
    std::string reply;
  };
  Side sides[] = {{SLOT_A, &answer_a, &event_a, {}}, {SLOT_B, &answer_b, &event_b, {}}};
  for (Side& side : sides) {
    AutopilotWakeEvent& event = *side.event;
    const platform::Result<TurnResult>& answer = *side.answer;
    if (!answer) {
      event.result = stopping ? WakeResult::Cancelled : WakeResult::Failed;
      event.error = stopping ? std::string(backend::CANCELLED_TEXT) : answer.error();
    } else if (answer->status == backend::TURN_STOPPED) {
      event.result = WakeResult::Cancelled;
      event.turn_id = answer->turn_id;
    } else {
      side.reply = reply_for_orchestrator(*answer);
      event.coding_thread_id = answer->thread_id;
      fill_ended_turn(event, *answer, side.reply);
    }
    event.elapsed_ms = send_elapsed_ms(inputs.clock, start);
    hand_over(inputs.sink, std::move(event));
  }
  // Each side that was stopped part-way goes out again told of its attempt.
  const auto again = [&] {
    PendingHandoff again_a = *for_a;
    PendingHandoff again_b = *for_b;
    if (answer_a && answer_a->status == backend::TURN_STOPPED) again_a.text = told_of_stopped_attempt(for_a->text, *answer_a);
    if (answer_b && answer_b->status == backend::TURN_STOPPED) again_b.text = told_of_stopped_attempt(for_b->text, *answer_b);
    return PendingFlight::parallel({std::move(again_a), std::move(again_b)});
  };
  if (stopping) return apply_stop_rule(inputs, session, again());

  std::vector<session::ParallelAgentTurn> entries;
  for (Side& side : sides) {
    platform::Result<TurnResult>& answer = *side.answer;
    if (!answer) {
      std::string text(PARALLEL_SLOT_PREFIX);
      text += side.slot;
      text += PARALLEL_SLOT_FAILED_INFIX;
      text += answer.error();
      return platform::fail(std::move(text));
    }
    TurnResult& turn = *answer;
    if (turn.status == backend::TURN_STOPPED) {
      return apply_stop_rule(inputs, session, again());
    }
    entries.push_back({std::move(side.reply), std::move(turn.receipt), std::move(turn.current_versions_text),
                       std::move(turn.deposit), std::string(side.slot)});
  }
  session.record_parallel_agent_turns(std::move(entries));
  return SendTurnOutcome(types::Delivered{});
}

}  // namespace tavrin::coding
