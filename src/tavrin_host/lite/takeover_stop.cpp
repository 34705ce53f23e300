/*
 * Finds the live job on a chat and, if it is a running Lite takeover, hands its pause to a
 * background task; the object doing this is registered in managed state under the TakeoverStop
 * interface.
 */
#include "tavrin_host/lite/takeover_stop.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include "platform/runtime/spawn.hpp"
#include "platform/text/trim.hpp"
#include "tavrin_host/commands/job_commands.hpp"
#include "tavrin_host/registry/controller.hpp"

namespace tavrin_host::lite {

bool LiteTakeoverStop::pause_takeover_on_chat(const app_shell::AppHandle& app, std::string_view thread_id) {
  auto controller = app.get<TavrinHostController>();
  if (!controller) return false;
  const auto job_id = controller->live_job_on_thread(thread_id);
  if (!job_id) return false;
  const auto record = controller->record(*job_id);
  if (!record || platform::text::trim(record->kind) != store::KIND_LITE || record->status != store::STATUS_RUNNING) {
    return false;
  }
  // Captures copies, since this call may return before the task runs and thread_id is only a view.
  auto spawned = platform::runtime::spawn("lite-stop", [app, controller, job = *job_id] {
    commands::PauseTavrinJobRequest request;
    request.job_id = job;
    if (auto paused = commands::virelo_tavrin_pause_job(app, *controller, request); !paused) {
      std::fprintf(stderr, "[desktop] Stop of takeover %s: %s\n", job.c_str(), paused.error().c_str());
    }
  });
  if (!spawned) {
    std::fprintf(stderr, "[desktop] Stop of takeover %s: %s\n", job_id->c_str(), spawned.error().c_str());
    return false;
  }
  // True means the pause was handed over, not that the takeover has parked; a pause that fails
  // later is only logged.
  return true;
}

void manage_lite_takeover_stop(app_shell::ManagedState& state) {
  state.manage<host_chat_turn::turn_request::TakeoverStop>(std::make_shared<LiteTakeoverStop>());
}

}  // namespace tavrin_host::lite
