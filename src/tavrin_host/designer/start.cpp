/*
 * Turns a chat request into a running design job in three stages. The request is first checked
 * without touching the registry, then a job record is registered on the chat while chat starts are
 * held, and last the supervisor's controls are taken and the fight is spawned as its own task. The
 * caller gets a "started" reply while the fight goes on. A failure after registration has to go
 * through `withdraw`, and every failure on a named chat also sends the finished event from the
 * public entry.
 */
#include "tavrin_host/designer/start.hpp"

#include <memory>
#include <optional>
#include <string>

#include "chat_lanes/chat_lane_host.hpp"
#include "platform/ids/ids.hpp"
#include "platform/runtime/spawn.hpp"
#include "platform/text/trim.hpp"
#include "tavrin/brief/model_settings.hpp"
#include "tavrin_host/designer/fight.hpp"
#include "tavrin_host/registry/controller.hpp"
#include "tavrin_host/registry/job_record.hpp"
#include "tavrin_host/views/job_events.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace tavrin_host::designer {

using host_chat_turn::turn_request::HostChatTurnRequest;
using platform::Json;
using platform::text::trim;
using turn_bus::records::HostChatTurnWireReply;

namespace {

// The folder bound to the chat's main lane wins over the request's workspace root. Both are
// trimmed first, so a blank value counts as missing: a bound folder of "  " with a root of " /work
// " gives "/work".
std::optional<std::string> designer_folder_for(const chat_lanes::ChatLaneHost& lanes, const std::string& thread_id,
                                               const std::optional<std::string>& workspace_root) {
  if (auto binding = lanes.supervisor()->binding(thread_id)) {
    const std::string main(trim(binding->main.folder));
    if (!main.empty()) return main;
  }
  if (workspace_root) {
    const std::string root(trim(*workspace_root));
    if (!root.empty()) return root;
  }
  return std::nullopt;
}

platform::Result<HostChatTurnWireReply> start_checked(const app_shell::AppHandle& app, std::string_view window_label,
                                                     HostChatTurnRequest request, const std::string& thread_id) {
  if (thread_id.empty()) return platform::fail(std::string(THREAD_REQUIRED_TEXT));
  auto lanes = app.get<chat_lanes::ChatLaneHost>();
  if (!lanes) return platform::fail(std::string(LANE_HOST_MISSING_TEXT));
  const std::optional<std::string> folder = designer_folder_for(*lanes, thread_id, request.workspace_root);
  if (!folder) return platform::fail(std::string(FOLDER_REQUIRED_TEXT));
  const std::string brief(trim(request.text));
  if (brief.empty()) return platform::fail(std::string(BRIEF_REQUIRED_TEXT));
  if (!request.backend) return platform::fail(std::string(MODEL_REQUIRED_TEXT));

  // The driver is built and checked before anything is registered, so settings that cannot run
  // refuse the start without leaving a job record.
  const auto& settings = *request.backend;
  tavrin::brief::DriverLlm driver =
      tavrin::brief::DriverLlm::virelo_host(settings.api_key, settings.model, settings.endpoint)
          .with_byok_key(settings.byok_key);
  VV_TRY(driver.ensure_runnable());

  auto controller = app.get<TavrinHostController>();
  if (!controller) return platform::fail(std::string(CONTROLLER_MISSING_TEXT));
  auto bus = app.get<turn_bus::HostTurnDispatch>();
  if (!bus) return platform::fail(std::string(TURN_BUS_MISSING_TEXT));
  const std::string label(trim(window_label));

  // Held from the live-job check until the new job carries its thread id. Without it, two starts
  // on one chat could both find no live job and both register one.
  auto chat_starts = controller->hold_chat_starts();
  if (auto live = controller->live_job_on_thread(thread_id)) {
    return platform::fail(std::string(LIVE_JOB_PREFIX) + *live + ").");
  }
  const std::string job_id = platform::ids::new_uuid_v4();
  controller->upsert_running(app, job_id, brief, *folder, label, store::OWNER_VIRELO_HOST, store::KIND_DESIGN);
  controller->set_thread_id(app, job_id, thread_id);
  // Released before the window bindings, the event and the spawn, none of which needs other chat
  // starts kept waiting.
  chat_starts.unlock();
  bus->bind_job_window(job_id, label);
  bus->bind_chat_window(thread_id, label);
  bus->set_window_ready_for_workspace(label, std::optional<std::string_view>(*folder));
  emit_ordered(app, DESIGNER_STARTED_EVENT,
               platform::OrderedJson(Json{{"kind", "codingDesignerStarted"},
                                          {"jobKind", std::string(store::KIND_DESIGN)},
                                          {"jobId", job_id},
                                          {"threadId", thread_id},
                                          {"briefing", brief},
                                          {"outcomeIntent", brief},
                                          {"projectFolder", *folder}}));

  // A job that cannot run does not stay behind as a running record on the
  // chat, where it would refuse every later start.
  auto withdraw = [&](const std::string& error) {
    (void)controller->finish(app, job_id, std::string(store::STATUS_FAILED), error, std::nullopt, thread_id, 0);
    // The first caller gets here before a handle is stored and the second after, so the removal
    // has to serve both cases.
    controller->remove_handle(job_id);
    bus->unbind_job_window(job_id);
    return platform::fail(error);
  };
  auto started = controller->supervisor().start(job_id);
  if (!started) return withdraw(started.error());
  tavrin::supervisor::JobControls controls = std::move(*started);
  // Copies of one cancel control go to the job and to the stored handle, so cancelling through the
  // handle reaches the running fight.
  DesignerJob job{app, job_id, thread_id, *folder, brief, std::move(driver), controller, controls.cancel};
  // Without a managed tuning the job keeps its own default pause.
  if (auto tuning = app.get<DesignerTuning>()) job.retry_pause = tuning->retry_pause;
  // Stored before the task starts: a fight that ends at once removes its
  // handle after this, never before it.
  controller->store_handle(job_id, JobTaskHandle{[cancel = controls.cancel]() mutable { cancel.cancel(); }});
  // The job is moved into the task, so the failure path below relies on the local `job_id` and
  // never on `job`.
  if (auto spawned = platform::runtime::spawn("designer-job", [job = std::move(job),
                                                               disconnect = controls.disconnect]() mutable {
        // The program's way out (its jobs' disconnect, then the tasks'
        // token) stops a fight as the person's Stop does: a pause has no
        // hold on it, so its coding turn ends and it settles at once.
        const auto stop = [cancel = job.cancel] { cancel.cancel(); };
        // Both registrations are named locals so that they last until the fight returns. `stop`
        // holds its own copy of the cancel control, taken before `job` is moved away.
        const auto closing = disconnect.on_cancel(stop);
        const auto quit = platform::runtime::this_task_token().on_cancel(stop);
        run_designer_job(std::move(job));
      });
      !spawned) {
    return withdraw(spawned.error());
  }

  HostChatTurnWireReply reply;
  reply.ok = true;
  reply.status = "started";
  reply.thread_id = thread_id;
  if (!request.turn_id.empty()) reply.turn_id = request.turn_id;
  // The receipt lists are empty because the fight has only been launched here; the caller follows
  // it by `designerJobId`.
  reply.turn_receipt = Json{{"mutationReceipts", Json::array()}};
  reply.extra = Json{{"mutationReceipts", Json::array()}, {"designerJobId", job_id}};
  return reply;
}

}  // namespace

platform::Result<HostChatTurnWireReply> start_designer_takeover(const app_shell::AppHandle& app,
                                                                std::string_view window_label,
                                                                HostChatTurnRequest request) {
  // Copied out before the request is moved away, since the failure event below still needs it. A
  // blank id names no chat, so that failure is only returned.
  const std::string thread_id(trim(request.thread_id));
  auto started = start_checked(app, window_label, std::move(request), thread_id);
  if (!started && !thread_id.empty()) {
    emit_ordered(app, DESIGNER_FINISHED_EVENT,
                 platform::OrderedJson(designer_finished_payload(std::nullopt, store::STATUS_FAILED,
                                                                 started.error(), thread_id, std::nullopt, 0, "")));
  }
  return started;
}

platform::Result<HostChatTurnWireReply> ProgramDesignerTakeover::start_designer_takeover(
    const app_shell::AppHandle& app, std::string_view window_label, HostChatTurnRequest request) {
  // The namespace qualifier is needed: the bare name would find this member function first and
  // call itself without end.
  return designer::start_designer_takeover(app, window_label, std::move(request));
}

// Stored under the interface type, so a lookup has to ask for `DesignerTakeover`, not for the
// concrete class.
void manage_designer_takeover(app_shell::ManagedState& state) {
  state.manage<host_chat_turn::turn_request::DesignerTakeover>(std::make_shared<ProgramDesignerTakeover>());
}

}  // namespace tavrin_host::designer
