/*
 * Decides what happens after a step of a takeover fails or is cut off: try again, wait, fail or
 * stop. Waiting means writing the pause to the job's record, marking the gate parked, telling the
 * window, and then blocking the calling task on the gate. After a resume the caller's work token
 * is replaced and a second event is sent. The answer goes back as a LiteRecover value, which the
 * caller acts on.
 */
#include "tavrin_host/lite/recovery.hpp"

#include "platform/text/trim.hpp"
#include "tavrin/ledger/job_records.hpp"
#include "tavrin/outcomes/abort.hpp"
#include "tavrin/outcomes/soft_fail.hpp"
#include "tavrin_host/registry/job_record.hpp"
#include "tavrin_host/views/job_events.hpp"

namespace tavrin_host::lite {

using tavrin::seals::PauseReason;

namespace {

// Error shares the closing return with any value outside the listed cases, so the function always
// has a text to give.
std::string_view reason_summary(PauseReason reason) {
  switch (reason) {
    case PauseReason::User:
      return "Paused by you.";
    case PauseReason::Tokens:
      return "Paused. Provider credits or token limit.";
    case PauseReason::Provider:
      return "Paused. Model provider error.";
    case PauseReason::Disconnect:
      return "Paused. Virelo disconnected.";
    case PauseReason::Error:
      break;
  }
  return "Paused. Recoverable error.";
}

// Usage is extra detail on the events: if the wakes can't be had, an empty rollup is used and the
// pause goes ahead.
tavrin::ledger::JobUsageRollup rollup_for(TavrinHostController& controller, const std::string& job_id) {
  auto wakes = controller.wakes_for_job(job_id);
  if (!wakes) return {};
  return tavrin::ledger::JobUsageRollup::from_events(*wakes);
}

}  // namespace

// The detail is trimmed and set after one space: Provider with " timeout " gives "Paused. Model
// provider error. timeout". A blank detail adds nothing, not even the space.
std::string park_lite_summary(PauseReason reason, std::string_view detail) {
  std::string out(reason_summary(reason));
  const std::string_view trimmed = platform::text::trim(detail);
  if (!trimmed.empty()) {
    out += ' ';
    out += trimmed;
  }
  return out;
}

bool lite_user_pause_requested(const tavrin::supervisor::JobPauseGate& gate) {
  return tavrin::outcomes::user_pause_requested(gate.pause_token(), gate.disconnect_token(), gate.cancel_token());
}

// Blocks the calling task until the gate lets it go. On a resume, work has been overwritten with a
// new token; on a cancelled result it is left as it was.
LiteRecover park_lite_for_user(const app_shell::AppHandle& app, TavrinHostController& controller,
                               const tavrin::supervisor::JobPauseGate& gate, const std::string& job_id,
                               const std::optional<std::string>& thread_id, const platform::runtime::CancellationToken& cancel,
                               platform::runtime::CancellationToken& work, std::uint32_t rounds) {
  const std::string summary(store::PAUSED_BY_USER_SUMMARY);
  controller.park_in_place(app, job_id, summary, std::string(store::PAUSE_REASON_USER), thread_id, rounds);
  // Parked only once the record reads paused: the pause command answers as
  // soon as it sees the park, and the window then reads the record.
  gate.mark_parked();
  const tavrin::ledger::JobUsageRollup usage = rollup_for(controller, job_id);
  // A job without goal fields gives two empty strings, and the events are still sent.
  const auto [intent, folder] = controller.job_goal_fields(job_id).value_or(std::pair<std::string, std::string>{});
  emit_lite_finished(app, job_id, store::STATUS_PAUSED, summary, thread_id, intent, folder, rounds, usage,
                     std::nullopt, std::string(store::PAUSE_REASON_USER));

  gate.park_until_resume();

  // The wait can end for reasons other than a resume, so the tokens and the gate are read again
  // before the job is announced as running.
  if (cancel.is_cancelled() || gate.cancel_token().is_cancelled() || gate.is_disconnect_pause()) {
    return LiteRecover::cancelled();
  }
  // The next step has to watch the gate's present token, since the one held before the park may
  // already be cancelled and would stop it at once.
  work = gate.work_token();
  emit_lite_finished(app, job_id, "resumed", "", thread_id, intent, folder, rounds, usage, std::nullopt,
                     std::nullopt);
  return LiteRecover::resumed();
}

// The order of the tests matters: the person's pause, then cancellation, then whether the error is
// one to pause on, then the single retry, and last the park. The caller keeps retry_flag between
// calls, as it records whether that retry is used up.
LiteRecover recover_lite_provider(const app_shell::AppHandle& app, TavrinHostController& controller,
                                  const tavrin::supervisor::JobPauseGate& gate, const std::string& job_id,
                                  const std::optional<std::string>& thread_id, const std::string& error,
                                  bool& retry_flag, const platform::runtime::CancellationToken& cancel,
                                  platform::runtime::CancellationToken& work, std::uint32_t rounds) {
  // A step cut off by the person's pause is taken up again after the resume.
  if (!cancel.is_cancelled() && lite_user_pause_requested(gate)) {
    return park_lite_for_user(app, controller, gate, job_id, thread_id, cancel, work, rounds);
  }
  // Tested after the pause, because a cancelled work token would otherwise end a job that the
  // person only meant to pause.
  if (cancel.is_cancelled() || work.is_cancelled()) return LiteRecover::cancelled();
  const std::optional<PauseReason> reason = tavrin::outcomes::soft_fail_pause_reason(error);
  // An error with no pause reason fails straight away, without using the retry.
  if (!reason) return LiteRecover::fail(error);
  // With the flag false, the first such failure sets it and asks for a retry. If the retry fails
  // with the flag still set, the job parks below.
  if (!retry_flag) {
    retry_flag = true;
    return LiteRecover::retry_now();
  }

  const std::string summary = park_lite_summary(*reason, error);
  const std::string reason_name(tavrin::seals::pause_reason_name(*reason));
  controller.park_in_place(app, job_id, summary, reason_name, thread_id, rounds);
  // A provider failure arrives on a running gate; it reads paused first so
  // that the user's resume (which only wakes a paused gate) can reach it.
  (void)gate.request_pause();
  gate.mark_parked();
  const tavrin::ledger::JobUsageRollup usage = rollup_for(controller, job_id);
  const auto [intent, folder] = controller.job_goal_fields(job_id).value_or(std::pair<std::string, std::string>{});
  emit_lite_finished(app, job_id, store::STATUS_PAUSED, summary, thread_id, intent, folder, rounds, usage,
                     std::nullopt, reason_name);

  gate.park_until_resume();

  if (cancel.is_cancelled() || gate.cancel_token().is_cancelled()) return LiteRecover::cancelled();
  work = gate.work_token();
  // The resumed job gets a new retry: its next provider failure is tried once more before it parks
  // again.
  retry_flag = false;
  emit_lite_finished(app, job_id, "resumed", "", thread_id, intent, folder, rounds, usage, std::nullopt,
                     std::nullopt);
  return LiteRecover::resumed();
}

}  // namespace tavrin_host::lite
