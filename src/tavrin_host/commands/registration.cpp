/*
 * Binds the front end's command names to the job bodies and puts the controller those bodies share
 * into the application state. Each lambda takes a typed request, hands it to its body and passes a
 * failed result straight back; receipts and the snapshot become JSON on the way out. Controller
 * and turn bus are looked up in the state at call time instead of being captured, so the table can
 * be filled before either exists. A command that asks for the controller before manage_tavrin_host
 * has run answers an error text.
 */
#include "tavrin_host/commands/registration.hpp"

#include "app_shell/command_params.hpp"
#include "platform/text/trim.hpp"
#include "tavrin_host/commands/job_commands.hpp"
#include "tavrin_host/lite/lite_commands.hpp"
#include "tavrin_host/registry/brain_jobs.hpp"
#include "tavrin_host/registry/interrupted_jobs.hpp"
#include "tavrin_host/registry/past_jobs.hpp"
#include "tavrin_host/registry/registry_link.hpp"
#include "tavrin_host/seats/coding_seats.hpp"
#include "turn_bus/bus_texts.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace tavrin_host {

using app_shell::CommandContext;
using app_shell::CommandMode;
using app_shell::make_command;
using app_shell::required;
using namespace tavrin_host::commands;

namespace {

// Hands back a shared pointer, not a reference, so the calling lambda keeps the controller alive
// until its body returns. A missing controller becomes an ordinary failure the front end can show.
platform::Result<std::shared_ptr<TavrinHostController>> command_controller(const CommandContext& ctx) {
  auto controller = ctx.app.get<TavrinHostController>();
  if (!controller) return platform::fail(std::string(CONTROLLER_MISSING_TEXT));
  return controller;
}

}  // namespace

// Adds stop at the first failure and its error is returned; the commands after it are then never
// added, while nothing here takes back the earlier ones.
platform::Result<void> register_tavrin_host_commands(app_shell::CommandTable& table) {
  VV_TRY(table.add(make_command(
      "virelo_tavrin_start", CommandMode::TaskPool,
      [](const CommandContext& ctx, StartTavrinRequest request) -> platform::Result<platform::OrderedJson> {
        // Start and resume get the app handle and the calling window's label, where pause and
        // cancel are given the controller itself.
        auto receipt = VV_TRY(virelo_tavrin_start(ctx.app, ctx.window_label, std::move(request)));
        return receipt.to_json();
      },
      required<StartTavrinRequest>("request"))));

  VV_TRY(lite::register_lite_commands(table));

  VV_TRY(table.add(make_command(
      "virelo_tavrin_resume_job", CommandMode::TaskPool,
      [](const CommandContext& ctx, ResumeTavrinJobRequest request) -> platform::Result<platform::OrderedJson> {
        auto receipt = VV_TRY(virelo_tavrin_resume_job(ctx.app, ctx.window_label, std::move(request)));
        return receipt.to_json();
      },
      required<ResumeTavrinJobRequest>("request"))));

  VV_TRY(table.add(make_command(
      "virelo_tavrin_pause_job", CommandMode::Task,
      [](const CommandContext& ctx, PauseTavrinJobRequest request) -> platform::Result<std::uint32_t> {
        auto controller = VV_TRY(command_controller(ctx));
        // No park_wait is passed, so the default holds: the body looks every 50 ms for up to
        // 45,000 ms, and this call may last that long before it answers.
        return virelo_tavrin_pause_job(ctx.app, *controller, request);
      },
      required<PauseTavrinJobRequest>("request"))));

  VV_TRY(table.add(make_command(
      "virelo_tavrin_cancel_job", CommandMode::Task,
      [](const CommandContext& ctx, CancelTavrinJobRequest request) -> platform::Result<std::uint32_t> {
        auto controller = VV_TRY(command_controller(ctx));
        // A blank job id is a failure, but an id with no stoppable job is a success that answers
        // 0, so callers must read the number.
        return virelo_tavrin_cancel_job(ctx.app, *controller, request);
      },
      required<CancelTavrinJobRequest>("request"))));

  VV_TRY(table.add(make_command("virelo_tavrin_cancel", CommandMode::Task,
                                [](const CommandContext& ctx) -> platform::Result<std::uint32_t> {
                                  auto controller = VV_TRY(command_controller(ctx));
                                  // Takes no request record, since the body picks the jobs itself
                                  // from the controller's running ones.
                                  return virelo_tavrin_cancel(ctx.app, *controller);
                                })));

  VV_TRY(table.add(make_command("virelo_tavrin_snapshot", CommandMode::Inline,
                                [](const CommandContext& ctx) -> platform::Result<platform::OrderedJson> {
                                  auto controller = VV_TRY(command_controller(ctx));
                                  // The snapshot can fail by itself, apart from a missing
                                  // controller, and either error reaches the front end.
                                  auto view = VV_TRY(controller->snapshot());
                                  return view.to_json();
                                })));

  VV_TRY(table.add(make_command(
      "virelo_tavrin_job_wakes", CommandMode::Inline,
      [](const CommandContext& ctx, TavrinJobWakesRequest request) -> platform::Result<platform::OrderedJson> {
        auto controller = VV_TRY(command_controller(ctx));
        return virelo_tavrin_job_wakes(*controller, request);
      },
      required<TavrinJobWakesRequest>("request"))));

  VV_TRY(table.add(make_command(
      "virelo_tavrin_past_jobs", CommandMode::TaskPool,
      [](const CommandContext&, TavrinPastJobsRequest request) -> platform::Result<platform::Json> {
        const std::string folder(platform::text::trim(request.project_folder));
        // A blank folder is answered here without a lookup: "  " trims to "" and gives [], a
        // success and not an error.
        if (folder.empty()) return platform::Json::array();
        return platform::Json(past_jobs::ended_jobs_of(folder));
      },
      required<TavrinPastJobsRequest>("request"))));

  VV_TRY(table.add(make_command(
      "virelo_tavrin_seal_exists", CommandMode::Inline,
      [](const CommandContext&, TavrinSealExistsRequest request) -> platform::Result<bool> {
        // Works from the request alone, so it can answer even when no controller is managed.
        return virelo_tavrin_seal_exists(request);
      },
      required<TavrinSealExistsRequest>("request"))));

  VV_TRY(table.add(make_command(
      "virelo_tavrin_coding_ready", CommandMode::Inline,
      [](const CommandContext& ctx, TavrinCodingReadyRequest request) -> platform::Result<void> {
        auto bus = ctx.app.get<turn_bus::HostTurnDispatch>();
        // Without a bus there is nobody to tell, and the window's announcement still succeeds; the
        // reply command below treats the same absence as a failure.
        if (!bus) return {};
        if (request.ready) {
          std::string root(platform::text::trim(request.workspace_root));
          // A ready window with no folder open must stay distinct from one that is not ready,
          // which is sent as nullopt below. So ready = true with root "  " reports
          // "__virelo_no_workspace__".
          if (root.empty()) root = std::string(NO_WORKSPACE_SENTINEL);
          bus->set_window_ready(ctx.window_label, root);
        } else {
          bus->set_window_ready(ctx.window_label, std::nullopt);
        }
        return {};
      },
      required<TavrinCodingReadyRequest>("request"))));

  return table.add(make_command(
      "virelo_tavrin_coding_reply", CommandMode::Inline,
      [](const CommandContext& ctx, TavrinCodingReplyRequest request) -> platform::Result<void> {
        auto bus = ctx.app.get<turn_bus::HostTurnDispatch>();
        if (!bus) {
          // With no bus no request can be waiting, so the window gets the bus's own text for an
          // unknown request id.
          return platform::fail(turn_bus::no_pending_request_text(platform::text::trim(request.request_id)));
        }
        // The reply carries the label of the window that sent it, taken from the call context and
        // not from the request, so a payload cannot name another window as its origin.
        return bus->reply(ctx.app, turn_bus::ReplyOrigin::window(ctx.window_label), request.request_id,
                          std::move(request.payload));
      },
      required<TavrinCodingReplyRequest>("request")));
}

// The stamper is set and interrupted jobs are taken up before the controller enters the state, so
// nobody who finds it there sees it half prepared. The state, both links and the caller all share
// this one controller.
std::shared_ptr<TavrinHostController> manage_tavrin_host(app_shell::ManagedState& state,
                                                         TavrinHostServices services) {
  auto controller = TavrinHostController::load();
  // Seated threads carry their job and slot in the brain.
  controller->set_thread_stamper([](const app_shell::AppHandle& app, const std::string& project_folder,
                                    const std::string& job_id, const std::string& thread_a,
                                    const std::string& thread_b, const std::optional<std::string>& window_label) {
    // The string view borrows from window_label and is good only for the length of this call; an
    // absent label stays absent instead of turning into an empty one.
    seats::stamp_tavrin_job_threads(app, project_folder, job_id, thread_a, thread_b,
                                    window_label ? std::optional<std::string_view>(*window_label) : std::nullopt);
  });
  take_up_interrupted_jobs(*controller);
  state.manage(controller);
  // The interface type is spelled out so that the link is managed under it; deduction would use
  // the concrete class, and a lookup by the interface would miss it.
  state.manage<backend::JobRegistryLink>(std::make_shared<ControllerRegistryLink>(controller));
  // The brain's thread commands leave a live job's chats alone.
  state.manage<workspace_brain::TavrinJobRegistry>(std::make_shared<BrainJobRegistry>(controller));
  // The services are moved into shared storage, so the parameter must not be read after this line.
  state.manage(std::make_shared<TavrinHostServices>(std::move(services)));
  return controller;
}

}  // namespace tavrin_host
