#include "tavrin_host/commands/job_commands.hpp"


#include "platform/fs/fs.hpp"
#include "platform/ids/ids.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/text.hpp"
#include "platform/text/trim.hpp"
#include "chat_lanes/chat_lane_host.hpp"
#include "tavrin/ledger/job_records.hpp"
#include "tavrin/ledger/wake_ledger_json.hpp"
#include "tavrin/seals/seal.hpp"
#include "tavrin_host/runner/host_services.hpp"
#include "tavrin_host/runner/run_job.hpp"
#include "turn_bus/host_turn_dispatch.hpp"
#include "workspace_brain/file_locations.hpp"

namespace tavrin_host::commands {

using app_shell::AppHandle;
using platform::text::trim;

namespace {

std::optional<std::string> request_text_or_none(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string out(trim(*value));
  if (out.empty()) return std::nullopt;
  return out;
}

platform::Result<std::shared_ptr<TavrinHostController>> controller_of(const AppHandle& app) {
  auto controller = app.get<TavrinHostController>();
  if (!controller) return platform::fail(std::string(CONTROLLER_MISSING_TEXT));
  return controller;
}

void bind_windows(const AppHandle& app, const std::string& job_id, const std::string& a, const std::string& b,
                  const std::string& label) {
  auto bus = app.get<turn_bus::HostTurnDispatch>();
  if (!bus) return;
  bus->bind_job_window(job_id, label);
  bus->bind_chat_window(a, label);
  bus->bind_chat_window(b, label);
}

// Spawns the job's task and keeps its handle under the job id.
platform::Result<void> spawn_job_task(const std::shared_ptr<TavrinHostController>& controller,
                                      const std::string& job_id, const tavrin::supervisor::JobControls& controls,
                                      std::move_only_function<void()> body) {
  // Stored before the task starts: a job that ends at once removes its
  // handle after this, never before it.
  controller->store_handle(job_id, JobTaskHandle{[cancel = controls.cancel]() mutable { cancel.cancel(); }});
  if (auto spawned = platform::runtime::spawn("tavrin-job", std::move(body)); !spawned) {
    controller->remove_handle(job_id);
    return spawned;
  }
  return {};
}

// "Tavrin job `{id}` already ended ({status}); it cannot be resumed."
std::string job_ended_text(std::string_view job_id, std::string_view status) {
  return "Tavrin job `" + std::string(job_id) + "` already ended (" + std::string(status) +
         "); it cannot be resumed.";
}

}  // namespace

platform::Result<tavrin::brief::DriverLlm> driver_from_credentials(std::string_view api_key, std::string_view model,
                                                                   const std::optional<std::string>& provider,
                                                                   const std::optional<std::string>& endpoint,
                                                                   const std::optional<std::string>& byok_key) {
  const std::string key(trim(api_key));
  const std::string model_id(trim(model));
  const std::optional<std::string> base = request_text_or_none(endpoint);
  const std::string provider_word = platform::text::ascii_lower(trim(provider.value_or("")));
  const bool custom_endpoint = provider_word == "openai_compatible" || provider_word == "openai-compatible";
  if (model_id.empty()) return platform::fail(std::string(tavrin::brief::NO_MODEL_TEXT));
  if (custom_endpoint && !base) return platform::fail(std::string(NO_OPENAI_ENDPOINT_TEXT));
  if (!custom_endpoint && !base && key.empty()) {
    return platform::fail(std::string(tavrin::brief::NO_OPENROUTER_KEY_TEXT));
  }
  tavrin::brief::DriverLlm driver =
      tavrin::brief::DriverLlm::virelo_host(key, model_id, base).with_byok_key(byok_key.value_or(""));
  VV_TRY(driver.ensure_runnable());
  return driver;
}

namespace {

// The job brief of a start request (skills resolved, brain root filled).
platform::Result<tavrin::brief::TavrinBrief> brief_from_request(const AppHandle& app,
                                                                const StartTavrinRequest& request) {
  // Every job gets the program's own skills (and the project's), not only
  // the requested ones, so the resolver runs whenever it is installed.
  std::vector<std::string> skill_paths;
  auto services = app.get<TavrinHostServices>();
  if (services && services->resolve_skill_paths) {
    skill_paths = VV_TRY(services->resolve_skill_paths(app, request.project_folder, request.skills));
  } else if (!request.skills.empty()) {
    return platform::fail(std::string(SKILLS_UNAVAILABLE_TEXT));
  }
  std::string brain_root;
  if (auto dir = workspace_brain::workspace_brain_data_dir_for_root(std::string(trim(request.project_folder)))) {
    brain_root = platform::fs::path_to_text_lossy(*dir);
  }
  platform::Json args = {{"project_folder", request.project_folder},
                         {"outcome_intent", request.outcome_intent},
                         {"notes_for_coding_agent_supervisor", request.notes_for_coding_agent_supervisor},
                         {"skills", skill_paths},
                         {"system", request.system},
                         {"files", request.files},
                         {"brain_root", brain_root}};
  return tavrin::brief::parse_brief(platform::dump_compact(args));
}

}  // namespace

std::string folder_comparison_form(std::string_view folder) {
  std::string out(trim(folder));
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

platform::Result<StartedTavrinReceipt> virelo_tavrin_start(const AppHandle& app, const std::string& window_label,
                                                           StartTavrinRequest request) {
  auto controller = VV_TRY(controller_of(app));
  tavrin::brief::DriverLlm driver = VV_TRY(driver_from_credentials(request.api_key, request.model, request.provider,
                                                                   request.endpoint, request.byok_key));
  const bool open_router_key = !platform::text::is_blank(request.open_router_api_key.value_or("")) ||
                               (!request_text_or_none(driver.endpoint) && !platform::text::is_blank(driver.api_key));
  const std::string project_folder(trim(request.project_folder));
  if (project_folder.empty()) return platform::fail(std::string(START_NEEDS_FOLDER_TEXT));

  auto services = app.get<TavrinHostServices>();
  if (!services || !services->seat_coding_chats) return platform::fail(std::string(SEATS_UNAVAILABLE_TEXT));
  auto [thread_a, thread_b] = VV_TRY(services->seat_coding_chats(app, project_folder));
  if (!request.attached.empty()) {
    if (!services->attach_extra_folders) return platform::fail(std::string(SEATS_UNAVAILABLE_TEXT));
    VV_TRY(services->attach_extra_folders(app, thread_a, thread_b, project_folder, request.attached));
  }
  tavrin::brief::TavrinBrief brief = VV_TRY(brief_from_request(app, request));

  const std::string job_id = platform::ids::new_uuid_v4();
  controller->upsert_running(app, job_id, brief.outcome_intent, project_folder, window_label,
                             store::OWNER_VIRELO_HOST, store::KIND_FULL);
  controller->set_coding_threads(app, job_id, thread_a, thread_b);
  controller->capture_run_baseline(job_id, project_folder);
  bind_windows(app, job_id, thread_a, thread_b, window_label);
  tavrin::supervisor::JobControls controls = VV_TRY(controller->supervisor().start(job_id));

  JobRunInputs inputs{app, controller, job_id, {}, std::move(driver), controls, std::nullopt, open_router_key};
  VV_TRY(spawn_job_task(controller, job_id, controls,
                        [inputs = std::move(inputs), brief = std::move(brief)]() mutable {
                          // The program's own skills folder is trusted besides
                          // the project folder.
                          auto materialised = tavrin::brief::materialize_pass_forward(std::move(brief));
                          if (!materialised) {
                            fail_job_before_run(inputs.app, inputs.controller, inputs.job_id, materialised.error());
                            return;
                          }
                          inputs.brief = std::move(*materialised);
                          run_tavrin_job(std::move(inputs));
                        }));
  return StartedTavrinReceipt{job_id, thread_a, thread_b};
}

platform::Result<StartedTavrinReceipt> virelo_tavrin_resume_job(const AppHandle& app,
                                                                const std::string& window_label,
                                                                ResumeTavrinJobRequest request) {
  auto controller = VV_TRY(controller_of(app));
  const std::string job_id(trim(request.job_id));
  const std::string project_folder(trim(request.project_folder));
  tavrin::brief::DriverLlm driver = VV_TRY(driver_from_credentials(request.api_key, request.model, request.provider,
                                                                   request.endpoint, request.byok_key));
  if (job_id.empty()) return platform::fail(std::string(JOB_ID_REQUIRED_TEXT));
  if (project_folder.empty()) return platform::fail(std::string(PROJECT_FOLDER_REQUIRED_TEXT));

  auto& supervisor = controller->supervisor();
  const std::uint8_t state = supervisor.state(job_id);
  if (state == tavrin::supervisor::JOB_PAUSE_REQUESTED || state == tavrin::supervisor::JOB_PARKED) {
    const auto resumed = supervisor.resume(job_id);
    if (resumed == tavrin::supervisor::ResumeRequestResult::Cancelled) {
      return platform::fail(std::string(JOB_STOPPING_TEXT));
    }
    if (resumed != tavrin::supervisor::ResumeRequestResult::Resumed) {
      return platform::fail("Tavrin job `" + job_id + "` is not paused.");
    }
    controller->mark_resumed_in_place(app, job_id);
    return StartedTavrinReceipt{job_id, controller->coding_thread_for(job_id).value_or(""),
                                controller->coding_thread_b_for(job_id).value_or("")};
  }
  if (state != tavrin::supervisor::JOB_UNKNOWN) {
    return platform::fail(std::string(tavrin::supervisor::JOB_ALREADY_LIVE_PREFIX) + job_id);
  }
  if (auto ended = controller->ended_status(job_id)) return platform::fail(job_ended_text(job_id, *ended));

  auto dir = workspace_brain::workspace_brain_data_dir_for_root(project_folder);
  if (!dir) return platform::fail(std::string(BRAIN_ROOT_FAILED_PREFIX) + dir.error());
  const std::string brain_root = platform::fs::path_to_text_lossy(*dir);
  if (!tavrin::seals::seal_exists(*dir, job_id)) return platform::fail(std::string(NO_SEAL_TEXT));
  tavrin::seals::TavrinSeal seal = VV_TRY(tavrin::seals::read_seal(*dir, job_id));
  const std::string sealed_folder(trim(seal.project_folder));
  if (!sealed_folder.empty() && folder_comparison_form(sealed_folder) != folder_comparison_form(project_folder)) {
    return platform::fail("Tavrin resume folder `" + project_folder + "` does not match the sealed job folder `" +
                          sealed_folder + "`.");
  }
  if (auto override_thread = request_text_or_none(request.thread_id)) {
    seal.thread_id = *override_thread;
    seal.session.coding_thread_id = *override_thread;
  }
  const std::optional<std::string> thread_a =
      request_text_or_none(seal.thread_id ? seal.thread_id : seal.session.coding_thread_id);
  if (!thread_a) return platform::fail(std::string(SEAL_NO_THREAD_A_TEXT));
  const std::optional<std::string> thread_b = request_text_or_none(seal.session.coding_thread_id_b);
  if (!thread_b) return platform::fail(std::string(SEAL_NO_THREAD_B_TEXT));
  if (*thread_a == *thread_b) return platform::fail(std::string(SEAL_SAME_THREADS_TEXT));

  if (auto lanes = app.get<chat_lanes::ChatLaneHost>()) {
    VV_TRY(lanes->bind_chat(*thread_a, project_folder));
    VV_TRY(lanes->bind_chat(*thread_b, project_folder));
  }
  tavrin::brief::TavrinBrief brief = VV_TRY(tavrin::brief::TavrinBrief::create(
      project_folder, seal.outcome_intent, seal.notes_for_coding_agent_supervisor));
  brief.brain_root = brain_root;
  brief = VV_TRY(tavrin::brief::materialize_pass_forward(std::move(brief)));

  controller->upsert_running(app, job_id, seal.outcome_intent, project_folder, window_label,
                             store::OWNER_VIRELO_HOST, store::KIND_FULL);
  controller->capture_run_baseline(job_id, project_folder);
  controller->set_coding_threads(app, job_id, *thread_a, *thread_b);
  bind_windows(app, job_id, *thread_a, *thread_b, window_label);
  tavrin::supervisor::JobControls controls = VV_TRY(supervisor.start(job_id));

  JobRunInputs inputs{app, controller, job_id, std::move(brief), std::move(driver), controls, std::move(seal), false};
  VV_TRY(spawn_job_task(controller, job_id, controls,
                        [inputs = std::move(inputs)]() mutable { run_tavrin_job(std::move(inputs)); }));
  return StartedTavrinReceipt{job_id, *thread_a, *thread_b};
}

platform::Result<platform::OrderedJson> virelo_tavrin_job_wakes(TavrinHostController& controller,
                                                                const TavrinJobWakesRequest& request) {
  const std::string job_id(trim(request.job_id));
  if (job_id.empty()) return platform::fail(std::string(JOB_ID_REQUIRED_TEXT));
  auto wakes = VV_TRY(controller.wakes_for_job(job_id));
  platform::OrderedJson out = platform::OrderedJson::object();
  out["jobId"] = job_id;
  out["wakes"] = tavrin::ledger::wake_ledger_json(wakes);
  out["usage"] = tavrin::ledger::JobUsageRollup::from_events(wakes).to_json();
  return out;
}

platform::Result<bool> virelo_tavrin_seal_exists(const TavrinSealExistsRequest& request) {
  const std::string job_id(trim(request.job_id));
  const std::string project_folder(trim(request.project_folder));
  if (job_id.empty() || project_folder.empty()) return false;
  auto dir = VV_TRY(workspace_brain::workspace_brain_data_dir_for_root(project_folder));
  return tavrin::seals::seal_exists(dir, job_id);
}

}  // namespace tavrin_host::commands
