#include "tavrin_host/runner/run_job.hpp"

#include <cstdio>

#include "platform/text/trim.hpp"
#include "tavrin/outcomes/receipt.hpp"
#include "tavrin/run/session_runner.hpp"
#include "tavrin_host/registry/past_jobs.hpp"
#include "tavrin_host/runner/host_services.hpp"
#include "tavrin_host/views/job_events.hpp"
#include "turn_bus/host_turn_dispatch.hpp"
#include "workspace_brain/file_locations.hpp"

namespace tavrin_host {

using app_shell::AppHandle;
using tavrin::ledger::AutopilotWakeEvent;

namespace {

// "Tavrin backend could not release job `{job}`: {error}".
std::string backend_release_failed_text(std::string_view job_id, std::string_view error) {
  return "Tavrin backend could not release job `" + std::string(job_id) + "`: " + std::string(error);
}

// The recon of a fresh job when no preparation stage is installed: the job
// starts from its first workspace map alone, with no framework, no research
// and no outcome rewrite.
tavrin::run::ReconHook plain_recon_hook() {
  return [](const tavrin::brief::DriverLlm&, const tavrin::brief::TavrinBrief&, const std::string&, bool,
            const platform::runtime::CancellationToken& work, const tavrin::events::WakeSink&,
            const std::optional<std::string>&) -> platform::Result<tavrin::run::ReplaceReconOutput> {
    if (work.is_cancelled()) return platform::fail(std::string(tavrin::backend::CANCELLED_TEXT));
    tavrin::run::ReplaceReconOutput out;
    // Nothing was asked for, so there is nothing to research.
    out.prep_done = true;
    return out;
  };
}

struct FinalOutcome {
  std::string status;
  std::string summary;
  std::optional<std::string> blocker;
  std::optional<std::string> thread_id;
  std::optional<std::string> pause_reason;
  std::uint32_t rounds = 0;
  bool has_seal = false;

  static FinalOutcome failed(const std::string& error) {
    FinalOutcome out;
    out.status = std::string(store::STATUS_FAILED);
    out.summary = std::string(JOB_FAILED_PREFIX) + error;
    return out;
  }
};

// Reads what the receipt needs before the record is settled (settling drops it).
struct GoalFields {
  std::string outcome_intent;
  std::string project_folder;
  std::optional<std::string> window_label;
  std::optional<std::string> thread_id_b;
  std::vector<AutopilotWakeEvent> wakes;
};

GoalFields read_goal_fields(TavrinHostController& controller, const std::string& job_id) {
  GoalFields out;
  out.window_label = controller.window_label_for(job_id);
  out.thread_id_b = controller.coding_thread_b_for(job_id);
  if (auto wakes = controller.wakes_for_job(job_id)) out.wakes = std::move(*wakes);
  if (auto goal = controller.job_goal_fields(job_id)) {
    out.outcome_intent = std::move(goal->first);
    out.project_folder = std::move(goal->second);
  }
  return out;
}

// Settles the record, drops the handle and the window binding, and sends the
// receipt when this call settled the job.
// `project_folder` is the job's own: a cancel may have dropped the record,
// and with it the goal fields, before the runner wrote its last seal.
void settle(const AppHandle& app, TavrinHostController& controller, const std::string& job_id,
            const FinalOutcome& outcome, GoalFields fields, const DiskPulse& pulse,
            const std::string& project_folder) {
  if (outcome.status != store::STATUS_PAUSED && !project_folder.empty()) {
    // Only a paused job goes on later. A seal left behind by an earlier
    // pause, or kept while the job ran, would start a finished job again
    // from that old point.
    if (auto dir = workspace_brain::workspace_brain_data_dir_for_root(project_folder)) {
      (void)tavrin::seals::delete_seal(*dir, job_id);
    }
  }
  const bool settled = controller.finish(app, job_id, outcome.status, outcome.summary, outcome.blocker,
                                         outcome.thread_id, outcome.rounds);
  controller.remove_handle(job_id);
  if (auto bus = app.get<turn_bus::HostTurnDispatch>()) bus->unbind_job_window(job_id);
  if (!settled) return;
  FinishedTavrinReceipt receipt;
  receipt.job_id = job_id;
  receipt.status = outcome.status;
  receipt.summary = outcome.summary;
  receipt.outcome_intent = std::move(fields.outcome_intent);
  receipt.project_folder = std::move(fields.project_folder);
  receipt.blocker = outcome.blocker;
  receipt.thread_id = outcome.thread_id;
  receipt.window_label = std::move(fields.window_label);
  receipt.rounds = outcome.rounds;
  receipt.usage = tavrin::ledger::JobUsageRollup::from_events(fields.wakes);
  receipt.wakes = std::move(fields.wakes);
  receipt.pause_reason = outcome.pause_reason;
  receipt.has_seal = outcome.has_seal;
  receipt.disk_pulse = pulse;
  past_jobs::keep_if_ended(receipt, fields.thread_id_b);
  emit_tavrin_finished(app, receipt);
}

}  // namespace

void fail_job_before_run(const AppHandle& app, const std::shared_ptr<TavrinHostController>& controller,
                         const std::string& job_id, const std::string& error) {
  GoalFields fields = read_goal_fields(*controller, job_id);
  const std::string project_folder = fields.project_folder;
  settle(app, *controller, job_id, FinalOutcome::failed(error), std::move(fields), DiskPulse{}, project_folder);
}

void run_tavrin_job(JobRunInputs in) {
  const AppHandle app = in.app;
  const std::shared_ptr<TavrinHostController> controller = in.controller;
  const std::string job_id = in.job_id;
  auto services = app.get<TavrinHostServices>();

  platform::Result<tavrin::outcomes::TavrinReceipt> session_result =
      platform::fail(std::string(BACKEND_UNAVAILABLE_TEXT));
  std::shared_ptr<const tavrin::backend::CodingBackend> backend;
  if (services && services->make_backend) {
    auto made = services->make_backend(app);
    if (made) {
      backend = std::move(*made);
    } else {
      session_result = platform::fail(made.error());
    }
  }

  if (backend) {
    tavrin::run::ReconHook hook;
    if (!in.seal) {
      hook = services->make_recon_hook
                 ? services->make_recon_hook(app, job_id, in.brief.project_folder, in.open_router_key)
                 : plain_recon_hook();
    }
    tavrin::run::SessionRunInputs session{
        .backend = *backend,
        .driver = in.driver,
        .job_id = job_id,
        .brief = in.brief,
        .seal = in.seal,
        .tokens = {in.controls.cancel, in.controls.pause, in.controls.disconnect, in.controls.work},
        .gate = in.controls.gate,
        .thread_sink = [app, job_id, controller](const std::string& thread_id) {
          controller->set_thread_id(app, job_id, thread_id);
        },
        .wake_sink = [app, controller](AutopilotWakeEvent event) {
          if (auto pushed = controller->push_wake(app, std::move(event)); !pushed) {
            std::fprintf(stderr, "[desktop] tavrin wake not kept: %s\n", pushed.error().c_str());
          }
        },
        .recon_hook = std::move(hook),
        .wake_tuning = services->wake_tuning,
    };
    session_result = tavrin::run::run_tavrin_session(std::move(session));

    // Release the job on the backend side with what the session reported.
    const tavrin::ledger::BackendJobCompletion completion =
        session_result ? tavrin::outcomes::completion_from_receipt(*session_result)
                       : tavrin::ledger::BackendJobCompletion::failed(session_result.error());
    auto released = backend->finish_job(job_id, completion).wait();
    if (session_result && !released) {
      session_result = platform::fail(backend_release_failed_text(job_id, released.error()));
    }
  }

  FinalOutcome outcome;
  if (!session_result) {
    outcome = FinalOutcome::failed(session_result.error());
  } else {
    const auto& receipt = *session_result;
    outcome.status = std::string(tavrin::outcomes::tavrin_status_name(receipt.status));
    outcome.summary = receipt.summary;
    outcome.blocker = receipt.blocker;
    outcome.thread_id = receipt.coding_thread_id;
    outcome.pause_reason = receipt.pause_reason;
    outcome.rounds = receipt.rounds;
    outcome.has_seal = receipt.sealed;
  }

  GoalFields fields = read_goal_fields(*controller, job_id);
  controller->refresh_disk_pulse(app, job_id);
  const DiskPulse pulse = controller->disk_pulse_for(job_id);
  const std::string project_folder =
      fields.project_folder.empty() ? std::string(platform::text::trim(in.brief.project_folder)) : fields.project_folder;
  settle(app, *controller, job_id, outcome, std::move(fields), pulse, project_folder);
}

}  // namespace tavrin_host
