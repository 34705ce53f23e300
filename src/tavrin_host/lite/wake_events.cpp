/*
 * Records a takeover's model calls in the wake ledger and closes the job at the end. A proxy-side
 * call is pushed twice, first as running by open_lite_wake and then with its outcome by
 * emit_lite_wake, which completes the same event. A coding turn is pushed once, after it has
 * ended. settle_lite adds up the job's wakes for its final announcement, so wakes have to be
 * pushed before it runs to be counted.
 */
#include "tavrin_host/lite/wake_events.hpp"

#include <algorithm>
#include <utility>

#include "platform/text/trim.hpp"
#include "turn_bus/host_turn_dispatch.hpp"

namespace tavrin_host::lite {

namespace {

// Trimming only decides whether there is an id; the value returned keeps its original spacing.
std::optional<std::string> thread_or_none(std::string_view thread_id) {
  const std::string_view trimmed = platform::text::trim(thread_id);
  if (trimmed.empty()) return std::nullopt;
  return std::string(thread_id);
}

// The counters are unsigned, so a plain 5 - 8 would wrap to a huge number; here it gives 0.
std::uint32_t less_or_zero(std::uint32_t total, std::uint32_t spent) { return total > spent ? total - spent : 0; }

// There is no default case, so compilers that check enum switches can point out a status added
// later. A value outside the three cases is recorded as failed.
WakeResult wake_result_of(host_chat_turn::loop::TurnStatus status) {
  switch (status) {
    case host_chat_turn::loop::TurnStatus::complete: return WakeResult::Ok;
    case host_chat_turn::loop::TurnStatus::failed: return WakeResult::Failed;
    case host_chat_turn::loop::TurnStatus::cancelled: return WakeResult::Cancelled;
  }
  return WakeResult::Failed;
}

}  // namespace

// The caller keeps the returned value and passes it to emit_lite_wake; without that second push
// the ledger's last word on this call is that it is running.
OpenLiteWake open_lite_wake(TavrinHostController& controller, const app_shell::AppHandle& app,
                            std::string_view job_id, std::string_view thread_id, WakeActor actor,
                            std::string_view model, const std::vector<llm::ChatMessage>& messages) {
  OpenLiteWake open{tavrin::ledger::AutopilotWakeEvent::create(job_id, actor, model),
                    std::chrono::steady_clock::now()};
  open.event.messages = messages;
  open.event.coding_thread_id = thread_or_none(thread_id);
  open.event.result = WakeResult::Running;
  (void)controller.push_wake(app, open.event);
  return open;
}

void emit_lite_wake(TavrinHostController& controller, const app_shell::AppHandle& app, OpenLiteWake open,
                    std::string_view job_id, std::string_view thread_id, const std::vector<llm::ChatMessage>& messages,
                    const llm::usage::LlmUsage& usage, std::string reasoning, WakeResult result,
                    std::optional<std::string> error, std::string result_summary,
                    std::vector<llm::ToolCall> tool_calls, std::optional<platform::Json> structured_output,
                    std::string raw_structured_content) {
  auto& event = open.event;
  event.messages = messages;
  event.tool_calls = std::move(tool_calls);
  event.reasoning = std::move(reasoning);
  event.result = result;
  event.error = std::move(error);
  event.result_summary = std::move(result_summary);
  event.structured_output = std::move(structured_output);
  event.raw_structured_content = std::move(raw_structured_content);
  event.usage = usage;
  event.coding_thread_id = thread_or_none(thread_id);
  // Measured on the steady clock, so a change of the system time during the call cannot distort
  // the duration.
  const auto elapsed = std::chrono::steady_clock::now() - open.started;
  event.elapsed_ms = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
  if (platform::text::trim(event.job_id).empty()) event.job_id = std::string(job_id);
  (void)controller.push_wake(app, std::move(event));
}

// Each field is floored at zero separately, so the total need not equal the sum of its parts.
// Prompt 100 less 150 gives 0, completion 80 less 20 gives 60, yet total 180 less 170 gives 10.
llm::usage::LlmUsage usage_less(const llm::usage::LlmUsage& total, const llm::usage::LlmUsage& spent) {
  llm::usage::LlmUsage out;
  out.prompt_tokens = less_or_zero(total.prompt_tokens, spent.prompt_tokens);
  out.completion_tokens = less_or_zero(total.completion_tokens, spent.completion_tokens);
  out.total_tokens = less_or_zero(total.total_tokens, spent.total_tokens);
  out.cached_tokens = less_or_zero(total.cached_tokens, spent.cached_tokens);
  out.cost = std::max(0.0, total.cost - spent.cost);
  return out;
}

// The usage in subtract is taken off the turn's receipt, so tokens the caller has already
// accounted for are not counted again in this wake. The start time comes from the caller because
// the turn is over by now.
void emit_lite_coding_wake(TavrinHostController& controller, const app_shell::AppHandle& app,
                           std::string_view job_id, std::string_view thread_id, std::string_view model,
                           std::string_view coding_message, const llm::usage::LlmUsage& subtract,
                           const host_chat_turn::loop::TurnResult& turn,
                           std::chrono::steady_clock::time_point started) {
  // Never opened first: the turn has its own live feed in the chat, so the
  // ledger only needs its outcome.
  OpenLiteWake open{tavrin::ledger::AutopilotWakeEvent::create(job_id, WakeActor::Coding, model), started};
  open.event.turn_id = turn.turn_id;
  const std::vector<llm::ChatMessage> messages{llm::ChatMessage::bare("user", std::string(coding_message))};
  emit_lite_wake(controller, app, std::move(open), job_id, thread_id, messages,
                 usage_less(turn.receipt.usage, subtract), std::string(), wake_result_of(turn.status), turn.message,
                 turn.assistant_text, {}, std::nullopt, std::string());
}

// A failed ledger read gives an empty rollup, so settling still goes ahead, with zero usage.
JobUsageRollup lite_usage_rollup(TavrinHostController& controller, std::string_view job_id) {
  auto wakes = controller.wakes_for_job(job_id);
  if (!wakes) return {};
  return JobUsageRollup::from_events(*wakes);
}

// Usage and goal fields are gathered before the job is finished and are used only for the
// announcement. The handle and the window binding are dropped even when finish reports that it did
// not settle the job, since the task is ending either way.
void settle_lite(const app_shell::AppHandle& app, TavrinHostController& controller, const std::string& job_id,
                 const std::string& status, std::string summary, std::optional<std::string> blocker,
                 std::optional<std::string> thread_id, std::uint32_t rounds) {
  const JobUsageRollup usage = lite_usage_rollup(controller, job_id);
  std::string outcome_intent;
  std::string project_folder;
  if (auto goal = controller.job_goal_fields(job_id)) {
    outcome_intent = std::move(goal->first);
    project_folder = std::move(goal->second);
  }
  // Summary, blocker and thread id are passed on without being moved, because the announcement
  // below needs them again.
  const bool settled = controller.finish(app, job_id, status, summary, blocker, thread_id, rounds);
  controller.remove_handle(job_id);
  if (auto bus = app.get<turn_bus::HostTurnDispatch>()) bus->unbind_job_window(job_id);
  // A job the user cancelled meanwhile was announced by the cancel itself.
  if (!settled) return;
  emit_lite_finished(app, job_id, status, summary, thread_id, outcome_intent, project_folder, rounds, usage, blocker,
                     std::nullopt);
}

}  // namespace tavrin_host::lite
