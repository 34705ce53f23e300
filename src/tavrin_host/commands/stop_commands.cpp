// The commands that stop jobs: pause (park in place, with a cancel when the
// runner does not park in time), cancel one and cancel all. Every cancel
// goes through `cancel_tavrin_jobs`, so the windows, the registry, the seal
// and the receipts agree whichever command stopped the job.

#include <thread>

#include "platform/text/trim.hpp"
#include "tavrin/seals/seal.hpp"
#include "tavrin_host/commands/job_commands.hpp"
#include "tavrin_host/registry/past_jobs.hpp"
#include "tavrin_host/views/job_events.hpp"
#include "turn_bus/host_turn_dispatch.hpp"
#include "workspace_brain/file_locations.hpp"

namespace tavrin_host::commands {

using app_shell::AppHandle;
using platform::text::trim;
namespace sv = tavrin::supervisor;

namespace {

constexpr const char* KILL_REASON_PAUSE = "pause";
constexpr const char* KILL_REASON_CANCEL = "cancel";

platform::Json kill_target(const std::string& job_id, const std::optional<std::string>& thread_id,
                           const std::string& run_owner, const char* reason) {
  platform::Json target = {{"jobId", job_id}, {"runOwner", run_owner}, {"reason", reason}};
  target["threadId"] = thread_id ? platform::Json(*thread_id) : platform::Json(nullptr);
  return target;
}

void send_kill(const AppHandle& app, const std::vector<std::string>& job_ids, const platform::Json& targets) {
  if (auto bus = app.get<turn_bus::HostTurnDispatch>()) bus->emit_kill(app, job_ids, targets);
}

// The job's wakes as its cancelled receipt tells them. A coding turn the
// cancel cut off is still "running" on the record until the stopped turn
// reports back, which may be after the receipt has gone: it was sent, and
// the cancel stopped it. Its own report, when it lands, carries the same
// wake id and takes the entry's place.
std::vector<tavrin::ledger::AutopilotWakeEvent> wakes_as_cancelled(TavrinHostController& controller,
                                                                   const std::string& job_id) {
  auto found = controller.wakes_for_job(job_id);
  if (!found) return {};
  for (auto& wake : *found) {
    if (wake.result == tavrin::ledger::WakeResult::Running) wake.result = tavrin::ledger::WakeResult::Cancelled;
  }
  return std::move(*found);
}

}  // namespace

std::uint32_t cancel_tavrin_jobs(const AppHandle& app, TavrinHostController& controller,
                                 const std::vector<std::string>& job_ids) {
  const auto entries = controller.cancel_entries(job_ids);
  // Everything the receipts and the seal removal need is read before any
  // gate trips: a runner that sees its cancel settles and drops the record
  // at once, and with it the project folder whose seal must go. The wakes
  // stay after the record and are read once the jobs are told to stop, so
  // that no coding turn starts unseen between the reading and the cancel.
  struct Held {
    std::optional<std::string> window_label;
    std::string outcome_intent;
    std::string project_folder;
    std::vector<tavrin::ledger::AutopilotWakeEvent> wakes;
    DiskPulse pulse;
    std::optional<std::string> thread_id_b;
  };
  std::vector<Held> held;
  held.reserve(entries.size());
  for (const auto& entry : entries) {
    Held h;
    h.window_label = controller.window_label_for(entry.job_id);
    if (const auto goal = controller.job_goal_fields(entry.job_id)) {
      h.outcome_intent = goal->first;
      h.project_folder = goal->second;
    }
    h.pulse = controller.disk_pulse_for(entry.job_id);
    h.thread_id_b = controller.coding_thread_b_for(entry.job_id);
    held.push_back(std::move(h));
  }
  for (const auto& entry : entries) (void)controller.supervisor().cancel(entry.job_id);

  if (auto peer = app.get<PeerJobCancelled>(); peer && peer->publish) {
    for (const auto& entry : entries) {
      if (entry.run_owner == store::OWNER_GRAVELIN_PEER) peer->publish(app, entry.job_id, entry.thread_id);
    }
  }

  std::vector<std::string> ids;
  platform::Json targets = platform::Json::array();
  for (const auto& entry : entries) {
    ids.push_back(entry.job_id);
    targets.push_back(kill_target(entry.job_id, entry.thread_id, entry.run_owner, KILL_REASON_CANCEL));
  }
  send_kill(app, ids, targets);
  for (std::size_t i = 0; i < entries.size(); ++i) held[i].wakes = wakes_as_cancelled(controller, entries[i].job_id);

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    const std::optional<std::string>& window_label = held[i].window_label;
    const std::string& outcome_intent = held[i].outcome_intent;
    const std::string& project_folder = held[i].project_folder;
    std::vector<tavrin::ledger::AutopilotWakeEvent> wakes = std::move(held[i].wakes);
    const auto usage = tavrin::ledger::JobUsageRollup::from_events(wakes);
    const DiskPulse pulse = held[i].pulse;

    (void)controller.finish(app, entry.job_id, std::string(store::STATUS_CANCELLED),
                            std::string(CANCELLED_SUMMARY_TEXT), std::nullopt, entry.thread_id, 0);
    if (auto handle = controller.take_handle(entry.job_id); handle && handle->abort) handle->abort();
    if (auto bus = app.get<turn_bus::HostTurnDispatch>()) bus->unbind_job_window(entry.job_id);
    // A cancelled job cannot be resumed, so its seal goes with it.
    if (!trim(project_folder).empty()) {
      if (auto dir = workspace_brain::workspace_brain_data_dir_for_root(project_folder)) {
        (void)tavrin::seals::delete_seal(*dir, entry.job_id);
      }
    }

    if (trim(entry.kind) == store::KIND_LITE) {
      emit_lite_finished(app, entry.job_id, store::STATUS_CANCELLED, CANCELLED_SUMMARY_TEXT, entry.thread_id,
                         outcome_intent, project_folder, 0, usage, std::nullopt, std::nullopt);
      continue;
    }
    FinishedTavrinReceipt receipt;
    receipt.job_id = entry.job_id;
    receipt.status = std::string(store::STATUS_CANCELLED);
    receipt.summary = std::string(CANCELLED_SUMMARY_TEXT);
    receipt.outcome_intent = outcome_intent;
    receipt.project_folder = project_folder;
    receipt.thread_id = entry.thread_id;
    receipt.window_label = window_label;
    receipt.rounds = 0;
    receipt.wakes = std::move(wakes);
    receipt.usage = usage;
    receipt.has_seal = false;
    receipt.disk_pulse = pulse;
    past_jobs::keep_if_ended(receipt, held[i].thread_id_b, trim(entry.kind));
    emit_tavrin_finished(app, receipt);
  }
  return static_cast<std::uint32_t>(entries.size());
}

platform::Result<std::uint32_t> virelo_tavrin_pause_job(const AppHandle& app, TavrinHostController& controller,
                                                        const PauseTavrinJobRequest& request,
                                                        std::chrono::milliseconds park_wait) {
  const std::string job_id(trim(request.job_id));
  if (job_id.empty()) return platform::fail(std::string(JOB_ID_REQUIRED_TEXT));

  const auto record = controller.record(job_id);
  // A Designer's fight has no pause point: asking it to park would only
  // time out and cancel it.
  if (!record || trim(record->kind) == store::KIND_DESIGN ||
      (record->status != store::STATUS_RUNNING && record->status != store::STATUS_PAUSED)) {
    return 0u;
  }
  const std::optional<std::string> thread_id = record->thread_id;

  switch (controller.supervisor().pause(job_id)) {
    case sv::PauseRequestResult::UnknownJob:
      return 0u;
    case sv::PauseRequestResult::Cancelled:
      return platform::fail(std::string(ALREADY_STOPPING_TEXT));
    default:
      break;
  }
  platform::Json targets = platform::Json::array();
  targets.push_back(kill_target(job_id, thread_id, record->run_owner, KILL_REASON_PAUSE));
  send_kill(app, {job_id}, targets);

  const auto deadline = std::chrono::steady_clock::now() + park_wait;
  for (;;) {
    const std::uint8_t state = controller.supervisor().state(job_id);
    if (state == sv::JOB_PARKED) break;
    if (state == sv::JOB_UNKNOWN) return platform::fail(std::string(EXITED_WHILE_PAUSING_TEXT));
    if (std::chrono::steady_clock::now() >= deadline) {
      (void)cancel_tavrin_jobs(app, controller, {job_id});
      return platform::fail(std::string(PAUSE_TIMED_OUT_TEXT));
    }
    std::this_thread::sleep_for(PAUSE_PARK_POLL);
  }

  // A Lite takeover parks in place with no seal and has told its box itself.
  if (trim(record->kind) == store::KIND_LITE) return 1u;

  (void)controller.mark_paused_by_user(job_id);
  controller.publish_changed(app);

  FinishedTavrinReceipt receipt;
  receipt.kind = std::string(PAUSED_RECEIPT_KIND);
  receipt.job_id = job_id;
  receipt.status = std::string(store::STATUS_PAUSED);
  receipt.summary = std::string(store::PAUSED_BY_USER_SUMMARY);
  if (auto goal = controller.job_goal_fields(job_id)) {
    receipt.outcome_intent = goal->first;
    receipt.project_folder = goal->second;
  }
  receipt.thread_id = thread_id;
  receipt.window_label = controller.window_label_for(job_id);
  receipt.rounds = controller.rounds_for(job_id);
  if (auto wakes = controller.wakes_for_job(job_id)) receipt.wakes = std::move(*wakes);
  receipt.usage = tavrin::ledger::JobUsageRollup::from_events(receipt.wakes);
  receipt.pause_reason = std::string(store::PAUSE_REASON_USER);
  receipt.has_seal = true;
  receipt.disk_pulse = controller.disk_pulse_for(job_id);
  emit_ordered(app, TAVRIN_PAUSED_EVENT, receipt.to_json());
  return 1u;
}

platform::Result<std::uint32_t> virelo_tavrin_cancel_job(const AppHandle& app, TavrinHostController& controller,
                                                         const CancelTavrinJobRequest& request) {
  const std::string job_id(trim(request.job_id));
  if (job_id.empty()) return platform::fail(std::string(JOB_ID_REQUIRED_TEXT));
  const auto record = controller.record(job_id);
  // A job paused in place is parked, and an interrupted one has no task at
  // all: either is ended for good from its card, seal and all.
  if (!record || (record->status != store::STATUS_RUNNING && record->status != store::STATUS_PAUSED &&
                  record->status != store::STATUS_INTERRUPTED)) {
    return 0u;
  }
  return cancel_tavrin_jobs(app, controller, {job_id});
}

std::uint32_t virelo_tavrin_cancel(const AppHandle& app, TavrinHostController& controller) {
  return cancel_tavrin_jobs(app, controller, controller.running_job_ids(false));
}

}  // namespace tavrin_host::commands
