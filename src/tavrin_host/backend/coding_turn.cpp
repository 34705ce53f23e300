// The coding turns of the backend: an orchestrator send on a slot's chat and
// a peer's message on a chat both run the program's own chat turn entry, the
// road a message typed in the window takes, so the chat's folder binding
// contains the turn's reads and edits as it does for any chat.

#include "chat_lanes/chat_lane_host.hpp"
#include "host_chat_turn/loop/turn_entry.hpp"
#include "host_chat_turn/previous_turns/stored_thread_cache.hpp"
#include "platform/text/trim.hpp"
#include "tavrin_host/backend/host_backend.hpp"
#include "tavrin_host/backend/job_registry_link.hpp"
#include "workspace_files/paths/canonical.hpp"
#include "workspace_files/paths/texts.hpp"

namespace tavrin_host::backend {

using platform::Json;
using platform::text::is_blank;
using platform::text::trim;

namespace {

// A job's coding chat must work in the job's project folder. A chat that
// has no folder yet is bound there by the turn entry; one bound elsewhere
// (a resumed seal naming a chat the user re-bound since) is refused rather
// than let the orchestrator edit another folder.
platform::Result<std::optional<std::string>> job_folder_for_turn(const app_shell::AppHandle& app,
                                                                 std::string_view job_id, std::string_view thread_id) {
  // Three outcomes must be kept apart: an error refuses the turn, an empty optional means no
  // project folder is known, and a value is the trimmed folder. Without a registry or a project
  // folder there is nothing to compare, so the turn goes ahead with no folder named.
  auto registry = app.get<JobRegistryLink>();
  if (!registry) return std::optional<std::string>();
  auto project = registry->project_folder_for(job_id);
  if (!project || is_blank(*project)) return std::optional<std::string>();
  const std::string folder(trim(*project));
  // With no lane host, or no binding for this chat, the comparison is skipped and the folder is
  // handed on for the turn entry to bind.
  if (auto lanes = app.get<chat_lanes::ChatLaneHost>()) {
    if (auto binding = lanes->supervisor()->binding(thread_id)) {
      // Compared by folder equivalence and not as strings, so the decision rests with the path
      // helper and not with the spelling.
      if (!workspace_files::paths::folders_equivalent(binding->main.folder, folder)) {
        return platform::fail(workspace_files::paths::fill_placeholders(
            CHAT_OUTSIDE_PROJECT_TEXT, {thread_id, binding->main.folder, folder}));
      }
    }
  }
  return std::optional<std::string>(folder);
}

}  // namespace

// Converts between two structs that share a name but live in different namespaces. The copy goes
// field by field, so a field added to both reaches the turn only when it is added here too; note
// that the router field is spelled differently on each side.
turn_bus::provider_seat::BackendModelConfig turn_model_config(const BackendModelConfig& model) {
  turn_bus::provider_seat::BackendModelConfig out;
  out.provider = model.provider;
  out.api_key = model.api_key;
  out.model = model.model;
  out.byok_key = model.byok_key;
  out.endpoint = model.endpoint;
  out.open_router_provider = model.openrouter_provider;
  return out;
}

namespace {

// A finished chat turn as the orchestrator reads it.
TurnResult coding_turn_result(const host_chat_turn::loop::TurnResult& turn) {
  TurnResult out;
  // Zero usage is not copied, which leaves the field as the result was constructed.
  if (!turn.receipt.usage.is_zero()) out.receipt.usage = turn.receipt.usage;
  out.receipt.mutation_receipts = turn.receipt.mutation_receipts;
  out.receipt.verification_receipts = turn.receipt.verification_receipts;
  out.receipt.step_budget_exhausted = turn.receipt.step_budget_exhausted;
  out.reply = turn.assistant_text;
  out.thread_id = turn.thread_id;
  out.turn_id = turn.turn_id;
  out.current_versions_text = turn.current_versions_text;
  out.deposit = turn.current_versions_deposit;
  // The turn's message becomes the error for a failed or cancelled turn only; on a completed one
  // it is not carried over. There is no default branch, so a new status would leave `out.status`
  // as constructed until it gets a case here.
  switch (turn.status) {
    case host_chat_turn::loop::TurnStatus::complete:
      out.status = tavrin::backend::TURN_COMPLETED;
      break;
    case host_chat_turn::loop::TurnStatus::failed:
      out.status = tavrin::backend::TURN_FAILED;
      out.error = turn.message;
      break;
    case host_chat_turn::loop::TurnStatus::cancelled:
      out.status = tavrin::backend::TURN_STOPPED;
      out.error = turn.message;
      break;
  }
  return out;
}

}  // namespace

BackendFuture<TurnResult> VireloHostBackend::send_as_user_on_slot(std::string job_id, std::string chat_thread_id,
                                                                  std::string message, std::string slot,
                                                                  std::optional<BackendModelConfig> model,
                                                                  CancellationToken work,
                                                                  std::optional<Json> deposit,
                                                                  std::string polish_directives) const {
  // The task owns copies of everything, the backend included, so it does not depend on the
  // caller's objects still being there. The slot is normalized at this point because
  // run_coding_mode uses it as given. The lambda is mutable since it moves the message, directives
  // and deposit out, which also means it can do its work only once.
  return tavrin::backend::run_backend_operation<TurnResult>(
      "tavrin-send", [self = *this, job_id = std::move(job_id), thread_id = std::move(chat_thread_id),
                      message = std::move(message), slot = normalize_coding_slot(slot), model = std::move(model),
                      work = std::move(work), deposit = std::move(deposit),
                      polish = std::move(polish_directives)]() mutable {
        return self.run_coding_mode(job_id, thread_id, std::move(message), std::move(polish), model, slot,
                                    std::move(deposit), work, true);
      });
}

// Shared by sends on a slot and by the opening message of an attach. It runs the turn to its end
// on the calling thread, so callers put it inside a backend task.
platform::Result<TurnResult> VireloHostBackend::run_coding_mode(std::string job_id, std::string thread_id,
                                                                std::string text, std::string polish_directives,
                                                                std::optional<BackendModelConfig> model,
                                                                std::string slot, std::optional<Json> deposit,
                                                                CancellationToken work, bool tavrin_driven) const {
  // Checked before the request is built, so a refused chat starts no turn. The test below asks
  // whether the lookup failed; a successful lookup may still hold no folder.
  auto folder = job_folder_for_turn(app_, job_id, trim(thread_id));
  if (!folder) return platform::fail(folder.error());

  host_chat_turn::turn_request::HostChatTurnRequest request;
  request.job_id = job_id;
  request.thread_id = thread_id;
  request.text = std::move(text);
  if (model) request.backend = turn_model_config(*model);
  // When the bus knows no window for the job, the label is empty and the turn still runs.
  request.window_label = bus_->window_for_job(job_id).value_or("");
  // Binds only a chat that has no folder yet; a bound chat keeps its own.
  request.workspace_root = *folder;
  request.current_versions_deposit = std::move(deposit);
  request.orchestrated = tavrin_driven;

  host_chat_turn::loop::TurnEntryExtras extras;
  extras.polish_directives = std::move(polish_directives);
  extras.cancel_parent = work;
  extras.slot = std::move(slot);
  // The orchestrator reviews its coding agents' edits itself; this typed
  // flag, set only here, is what hands the window's approval off.
  extras.via_tavrin = true;

  auto turn = host_chat_turn::loop::run_host_chat_turn(app_, std::move(request), services_->loop, extras);
  // An error here means the entry returned no turn at all. A turn that ran and failed takes the
  // other road, as a result with the failed status and its message.
  if (!turn) return platform::fail(turn.error());
  // The second argument is "skip": a failed or cancelled turn leaves the disk pulse alone.
  refresh_disk_pulse_after_turn(job_id, turn->status != host_chat_turn::loop::TurnStatus::complete);
  TurnResult result = coding_turn_result(*turn);
  // A cancelled turn may still have stored part of its reply, which is fetched here by turn id.
  // The thread id reported by the turn wins over the requested one, which serves only when the
  // reported one is empty.
  if (turn->status == host_chat_turn::loop::TurnStatus::cancelled && turn->turn_id) {
    result.stopped_attempt = stopped_attempt_of(*folder, turn->thread_id.empty() ? thread_id : turn->thread_id,
                                                *turn->turn_id);
  }
  return result;
}

// Looks the reply up in the stored thread instead of the live result. Each missing link, whether
// database, thread, turn or reply text, gives nothing, and the caller's result then simply has no
// stopped attempt.
std::optional<std::string> VireloHostBackend::stopped_attempt_of(const std::optional<std::string>& folder,
                                                                 const std::string& thread_id,
                                                                 const std::string& turn_id) const {
  const auto database = host_chat_turn::previous_turns::stored_thread_database(folder);
  if (!database) return std::nullopt;
  const auto stored = services_->loop.stored_threads->load(*database, thread_id);
  if (!stored) return std::nullopt;
  // Stored ids are compared in trimmed form, so the wanted id has to be trimmed as well or a
  // padded one would never match.
  const std::string_view wanted = trim(turn_id);
  for (const auto& digest : stored->turns) {
    if (digest->trimmed_id != wanted) continue;
    // The matching turn settles the answer: a blank reply ends the search instead of trying later
    // turns.
    if (is_blank(digest->facts.assistant_reply)) return std::nullopt;
    return digest->facts.assistant_reply;
  }
  return std::nullopt;
}

// Unlike run_coding_mode, this takes the folder from the caller without comparing it with the
// job's project, carries no deposit, leaves `via_tavrin` unset and does not look up a stopped
// attempt. Code that needs one of these has to go through the other method.
platform::Result<TurnResult> VireloHostBackend::send_host_message(std::string job_id, std::string thread_id,
                                                                  std::string text, std::string polish_directives,
                                                                  std::optional<BackendModelConfig> model,
                                                                  std::optional<std::string> workspace_root,
                                                                  std::optional<CancellationToken> cancel_parent,
                                                                  bool tavrin_driven) const {
  host_chat_turn::turn_request::HostChatTurnRequest request;
  request.job_id = job_id;
  request.thread_id = thread_id;
  request.text = std::move(text);
  if (model) request.backend = turn_model_config(*model);
  // The chat's own window comes first; the job's window is asked for only when the chat has none,
  // and an empty label is the last resort.
  auto window = bus_->window_for_chat(thread_id);
  if (!window) window = bus_->window_for_job(job_id);
  request.window_label = window.value_or("");
  request.workspace_root = std::move(workspace_root);
  request.orchestrated = tavrin_driven;

  host_chat_turn::loop::TurnEntryExtras extras;
  extras.polish_directives = std::move(polish_directives);
  extras.cancel_parent = std::move(cancel_parent);
  // A message not driven by the orchestrator keeps the default slot of the extras.
  if (tavrin_driven) extras.slot = "a";

  auto turn = host_chat_turn::loop::run_host_chat_turn(app_, std::move(request), services_->loop, extras);
  if (!turn) return platform::fail(turn.error());
  refresh_disk_pulse_after_turn(job_id, turn->status != host_chat_turn::loop::TurnStatus::complete);
  return coding_turn_result(*turn);
}

void VireloHostBackend::refresh_disk_pulse_after_turn(const std::string& job_id, bool skip) const {
  // A message may come without a job, and then there is no pulse to refresh. The id is trimmed for
  // the registry call below, matching the blank test here.
  if (skip || is_blank(job_id)) return;
  auto registry = app_.get<JobRegistryLink>();
  if (!registry) return;
  registry->refresh_disk_pulse(app_, trim(job_id));
}

}  // namespace tavrin_host::backend
