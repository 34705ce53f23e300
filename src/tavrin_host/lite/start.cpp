/*
 * Turns a start request into a running takeover task in stages: refuse what cannot start, settle
 * the folder and the model credentials, register the job, then spawn. The checks come before the
 * registration, so a refusal there leaves no job record behind. The live-job check and the
 * registration share one hold on chat starts, so two starts that take it cannot both claim a chat.
 * After the spawn the task works from its own inputs, and the controller's handle can cancel it.
 */
#include "tavrin_host/lite/start.hpp"

#include <ctime>

#include "chat_lanes/chat_lane_host.hpp"
#include "platform/ids/ids.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/trim.hpp"
#include "tavrin_host/backend/host_backend.hpp"
#include "tavrin_host/commands/job_commands.hpp"
#include "tavrin_host/lite/handback.hpp"
#include "tavrin_host/lite/job_loop.hpp"
#include "tavrin_host/views/job_events.hpp"

namespace tavrin_host::lite {

using platform::text::is_blank;
using platform::text::trim;

// Built on the first call and shared by later ones; the language makes that first construction
// safe across threads. Only threadId has to be present, and start_tavrin_lite checks for itself
// that it is not blank.
const platform::json_record::RecordReader<StartTavrinLiteRequest>& StartTavrinLiteRequest::json_reader() {
  using R = StartTavrinLiteRequest;
  static const auto reader = platform::json_record::RecordReader<R>("StartTavrinLiteRequest")
                                 .required("threadId", &R::thread_id)
                                 .optional("triggerQuery", &R::trigger_query)
                                 .optional("workspaceRoot", &R::workspace_root)
                                 .optional("apiKey", &R::api_key)
                                 .secret()
                                 .optional("model", &R::model)
                                 .optional("provider", &R::provider)
                                 .optional("endpoint", &R::endpoint)
                                 .alias("base_url")
                                 .alias("baseUrl")
                                 .optional("byokKey", &R::byok_key)
                                 .secret()
                                 .optional("wakeToolPrefs", &R::wake_tool_prefs);
  return reader;
}

// The status is written as running without asking the controller, because start_tavrin_lite hands
// out a receipt only after the task has been spawned.
platform::OrderedJson StartedTavrinLiteReceipt::to_json() const {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["kind"] = LITE_STARTED_KIND;
  out["jobId"] = job_id;
  out["status"] = store::STATUS_RUNNING;
  out["source"] = TAVRIN_SOURCE;
  out["threadId"] = thread_id;
  out["jobKind"] = LITE_JOB_KIND;
  return out;
}

// The stamp is in UTC with fixed-width fields, so names sort by start time, and its 16 characters
// fit the buffer. Dashes in the id are skipped, not counted: "12ab-34cd-56ef" gives "12ab34cd". An
// id with fewer than eight other characters gives a shorter tail.
std::string handback_receipt_path(std::chrono::system_clock::time_point now, std::string_view job_id) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32] = {0};
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  std::string hex;
  for (char c : job_id) {
    if (c == '-') continue;
    hex.push_back(c);
    if (hex.size() == 8) break;
  }
  return std::string(HANDBACK_FOLDER) + "/" + stamp + "_" + hex + ".md";
}

platform::Result<StartedTavrinLiteReceipt> start_tavrin_lite(const app_shell::AppHandle& app,
                                                             const std::string& window_label,
                                                             const std::shared_ptr<TavrinHostController>& controller,
                                                             const std::shared_ptr<turn_bus::HostTurnDispatch>& dispatch,
                                                             StartTavrinLiteRequest request) {
  const std::string thread_id(trim(request.thread_id));
  if (thread_id.empty()) return platform::fail(std::string(LITE_THREAD_REQUIRED_TEXT));
  const std::string label(trim(window_label));

  auto lanes = app.get<chat_lanes::ChatLaneHost>();
  if (!lanes) return platform::fail(std::string(LITE_LANE_HOST_MISSING_TEXT));
  if (lanes->is_generating(chat_lanes::identity::LaneId::chat(thread_id))) {
    return platform::fail(std::string(LITE_STILL_GENERATING_TEXT));
  }
  if (!controller) return platform::fail(std::string(commands::CONTROLLER_MISSING_TEXT));
  // Held until the new job carries its thread id. Released any earlier, a second start could pass
  // the live-job check below before this job can be found on the thread.
  auto chat_starts = controller->hold_chat_starts();
  if (auto live = controller->live_job_on_thread(thread_id)) {
    return platform::fail(std::string(LITE_LIVE_JOB_PREFIX) + *live + std::string(LITE_LIVE_JOB_SUFFIX));
  }

  const std::string requested_root(trim(request.workspace_root.value_or("")));
  if (!requested_root.empty()) {
    // A chat that already has a folder keeps it.
    VV_TRY(lanes->bind_chat_if_unbound(thread_id, std::string_view(requested_root)));
  }
  // The binding is read back after the bind attempt, and its folder wins over the request: a chat
  // bound to /a that is asked to start in /b runs in /a. The requested folder serves only when no
  // binding with a non-blank folder is found.
  std::string root;
  if (auto binding = lanes->supervisor()->binding(thread_id); binding && !is_blank(binding->main.folder)) {
    root = binding->main.folder;
  } else {
    root = requested_root;
  }
  if (root.empty()) return platform::fail(std::string(LITE_NEEDS_FOLDER_TEXT));

  // Resolved before the job is registered, so unusable credentials end the start with no record to
  // close.
  tavrin::brief::DriverLlm driver = VV_TRY(commands::driver_from_credentials(
      request.api_key, request.model, request.provider, request.endpoint, request.byok_key));
  const std::string briefing(trim(request.trigger_query));
  const std::string job_id = platform::ids::new_uuid_v4();
  const std::string receipt_path = handback_receipt_path(std::chrono::system_clock::now(), job_id);

  controller->upsert_running(app, job_id, briefing, root, label, store::OWNER_VIRELO_HOST, store::KIND_LITE);
  VV_TRY(controller->set_lite_briefing(app, job_id, briefing, std::nullopt));
  // The receipt path is final already, while the other three terms go in empty. The session below
  // gets the same path, so record and loop agree on it.
  controller->set_lite_mint(app, job_id, "", "", "", receipt_path);
  controller->set_lite_thread(app, job_id, thread_id);
  chat_starts.unlock();

  if (dispatch) {
    dispatch->bind_job_window(job_id, label);
    dispatch->bind_chat_window(thread_id, label);
    dispatch->set_window_ready(label, std::string_view(trim(root)));
  }

  tavrin::supervisor::JobControls controls = VV_TRY(controller->supervisor().start(job_id));

  LiteSession session;
  session.outcome_intent = briefing;
  session.briefing = briefing;
  session.receipt_path = receipt_path;
  // Looked up before the task is spawned, so files the takeover itself writes cannot make an empty
  // folder count as an existing project.
  session.existing_project = backend::workspace_root_has_any_file(std::filesystem::path(root));

  LiteJobInputs inputs{app,
                       job_id,
                       thread_id,
                       root,
                       std::move(driver),
                       std::move(session),
                       std::move(request.wake_tool_prefs),
                       controller,
                       controls.cancel,
                       controls.work,
                       controls.gate};
  // Kept before the task starts: a takeover that settles at once drops its
  // handle after this, never before it.
  controller->store_handle(job_id, JobTaskHandle{[cancel = controls.cancel]() mutable { cancel.cancel(); }});
  // The inputs move into the task, so the failure branch works from the local ids. It drops the
  // handle stored above and finishes the job as failed with zero rounds, so that no record stays
  // running without a task behind it.
  if (auto spawned = platform::runtime::spawn(
          "tavrin-lite", [inputs = std::move(inputs)]() mutable { run_lite_job(std::move(inputs)); });
      !spawned) {
    controller->remove_handle(job_id);
    controller->finish(app, job_id, std::string(store::STATUS_FAILED), std::string(LITE_FAILED_PREFIX) + spawned.error(),
                       std::nullopt, thread_id, 0);
    if (dispatch) dispatch->unbind_job_window(job_id);
    return platform::fail(spawned.error());
  }
  return StartedTavrinLiteReceipt{job_id, thread_id, receipt_path};
}

}  // namespace tavrin_host::lite
