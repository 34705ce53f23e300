/*
 * Builds the JSON payloads for settled jobs and Lite takeovers and sends both through one shared
 * emitter that swallows exceptions. The full-job path takes a receipt, which turns itself into
 * JSON, and afterwards uses its window label to show and focus a window. The Lite path takes loose
 * arguments and also hands its payload to a listener from the application state, if there is one.
 */
#include "tavrin_host/views/job_events.hpp"

#include <algorithm>

#include "platform/text/trim.hpp"
#include "tavrin/ledger/wake_ledger_json.hpp"
#include "tavrin_host/registry/job_record.hpp"

namespace tavrin_host {

void emit_lite_finished(const app_shell::AppHandle& app, const std::string& job_id, std::string_view status,
                        std::string_view summary, const std::optional<std::string>& thread_id,
                        std::string_view outcome_intent, std::string_view project_folder, std::uint32_t rounds,
                        const tavrin::ledger::JobUsageRollup& usage, const std::optional<std::string>& blocker,
                        const std::optional<std::string>& pause_reason) {
  // Both branches are OrderedJson so that the conditional has one type. An absent value keeps its
  // key with null, unlike in the receipt's JSON.
  auto or_null = [](const std::optional<std::string>& value) {
    return value ? platform::OrderedJson(*value) : platform::OrderedJson(nullptr);
  };
  platform::OrderedJson out = platform::OrderedJson::object();
  out["kind"] = "codingTavrinLiteFinished";
  out["jobKind"] = "lite";
  out["jobId"] = job_id;
  out["status"] = status;
  out["summary"] = summary;
  out["threadId"] = or_null(thread_id);
  out["outcomeIntent"] = outcome_intent;
  out["projectFolder"] = project_folder;
  out["rounds"] = rounds;
  out["usage"] = usage.to_json();
  out["blocker"] = or_null(blocker);
  out["pauseReason"] = or_null(pause_reason);
  emit_ordered(app, TAVRIN_LITE_FINISHED_EVENT, out);
  // Looked up on each call, after the windows were told. The inner check matters because calling
  // an empty std::function throws.
  if (auto listener = app.get<LiteFinishedListener>(); listener && listener->notify) listener->notify(app, out);
}

platform::OrderedJson FinishedTavrinReceipt::to_json() const {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["kind"] = kind;
  out["jobId"] = job_id;
  out["status"] = status;
  out["summary"] = summary;
  out["source"] = TAVRIN_SOURCE;
  out["outcomeIntent"] = outcome_intent;
  out["projectFolder"] = project_folder;
  // Optional fields get a key only when they hold a value, so a reader must test for the key, not
  // for null.
  if (blocker) out["blocker"] = *blocker;
  if (thread_id) out["threadId"] = *thread_id;
  if (window_label) out["windowLabel"] = *window_label;
  out["rounds"] = rounds;
  out["wakes"] = tavrin::ledger::wake_ledger_json(wakes);
  out["usage"] = usage.to_json();
  if (pause_reason) out["pauseReason"] = *pause_reason;
  out["hasSeal"] = has_seal;
  out["diskPulse"] = disk_pulse::to_json(disk_pulse);
  return out;
}

void emit_ordered(const app_shell::AppHandle& app, std::string_view event, const platform::OrderedJson& payload) {
  // The payload's conversion sits inside the try as well, so a throw from it is dropped like a
  // failed emit.
  try {
    (void)app.emit(event, platform::Json(payload));
  } catch (...) {
    // A window that cannot take the event changes nothing here.
  }
}

void emit_tavrin_finished(const app_shell::AppHandle& app, const FinishedTavrinReceipt& receipt) {
  emit_ordered(app, TAVRIN_FINISHED_EVENT, receipt.to_json());
  if (!receipt.window_label) return;
  const std::string label(platform::text::trim(*receipt.window_label));
  if (label.empty()) return;
  const auto labels = app.shell().window_labels();
  // The match is exact after trimming: " main " finds "main" but not "Main", and without a match
  // no window is shown or focused.
  if (std::find(labels.begin(), labels.end(), label) == labels.end()) return;
  (void)app.shell().show_window(label);
  (void)app.shell().focus_window(label);
}

}  // namespace tavrin_host
