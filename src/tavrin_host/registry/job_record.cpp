/*
 * Sets how a job record is filled, shown and settled. The functions share no state: each works on
 * its arguments alone, and only apply_settle changes the record it is given. Statuses and kinds
 * are plain strings compared exactly, so a text outside the known constants falls to the default
 * branch of each check.
 */
#include "tavrin_host/registry/job_record.hpp"

#include <chrono>

#include "platform/text/trim.hpp"

namespace tavrin_host::store {

// Only the spaces around the text are forgiven, not its case: " lite " gives "lite", but "Lite"
// gives "full".
std::string normalize_kind(std::string_view requested) {
  const std::string_view kind = platform::text::trim(requested);
  if (kind == KIND_DESIGN) return std::string(KIND_DESIGN);
  if (kind == KIND_LITE) return std::string(KIND_LITE);
  return std::string(KIND_FULL);
}

platform::OrderedJson to_view(const TavrinJobRecord& record, const tavrin::ledger::JobUsageRollup& usage) {
  platform::OrderedJson view = platform::OrderedJson::object();
  const auto text_unless_empty = [&view](const char* key, const std::string& value) {
    if (!value.empty()) view[key] = value;
  };
  // Tests presence, not content: an optional that holds an empty string is still written, unlike
  // the plain strings above.
  const auto text_if_present = [&view](const char* key, const std::optional<std::string>& value) {
    if (value) view[key] = *value;
  };
  // Keys come out in the order they are assigned, so moving one of these lines changes the output.
  view["id"] = record.id;
  view["status"] = record.status;
  view["outcomeIntent"] = record.outcome_intent;
  view["summary"] = record.summary;
  view["projectFolder"] = record.project_folder;
  view["runOwner"] = record.run_owner;
  view["kind"] = record.kind;
  text_unless_empty("briefing", record.briefing);
  text_unless_empty("handbackTrigger", record.handback_trigger);
  text_unless_empty("receiptMustContain", record.receipt_must_contain);
  text_unless_empty("receiptPath", record.receipt_path);
  text_if_present("liveActor", record.live_actor);
  text_if_present("threadId", record.thread_id);
  text_if_present("threadIdB", record.thread_id_b);
  view["rounds"] = record.rounds;
  text_if_present("blocker", record.blocker);
  view["startedAtMs"] = record.started_at_ms;
  if (record.finished_at_ms) view["finishedAtMs"] = *record.finished_at_ms;
  text_if_present("pauseReason", record.pause_reason);
  view["hasSeal"] = record.has_seal;
  view["diskPulse"] = disk_pulse::to_json(record.disk_pulse);
  view["usage"] = usage.to_json();
  return view;
}

// Any status not named here gives false, an unknown one included.
bool kept_after_settle(std::string_view status) {
  return status == STATUS_RUNNING || status == STATUS_PAUSED || status == STATUS_CANCELLING ||
         status == STATUS_INTERRUPTED;
}

bool apply_settle(TavrinJobRecord& record, const std::string& status, std::string summary,
                  std::optional<std::string> blocker, std::optional<std::string> thread_id, std::uint32_t rounds,
                  std::int64_t now_ms) {
  // Checked before any write, so a refused settle leaves every field as it was. A second
  // "cancelled" passes and overwrites the summary, rounds and finish time.
  if (record.status == STATUS_CANCELLED && status != STATUS_CANCELLED) return false;
  record.status = status;
  record.summary = std::move(summary);
  record.blocker = std::move(blocker);
  // A settle without a thread id keeps the earlier one, whereas a missing blocker clears the old
  // blocker.
  if (thread_id) record.thread_id = std::move(thread_id);
  record.rounds = rounds;
  // Set for a pause too, so a finish time alone does not show that the job ended.
  record.finished_at_ms = now_ms;
  if (status != STATUS_PAUSED) {
    record.pause_reason.reset();
    record.has_seal = false;
  }
  return true;
}

std::int64_t epoch_ms_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace tavrin_host::store
