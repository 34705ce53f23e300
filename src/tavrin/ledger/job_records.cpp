/*
 * Folds wake events into one usage total for a job and writes that total, and the job's end state,
 * as JSON.
 */
#include "tavrin/ledger/job_records.hpp"

#include <limits>

namespace tavrin::ledger {

using platform::Json;
using platform::OrderedJson;

namespace {

void add_saturating(std::uint32_t& sum, std::uint32_t value) {
  // The 64-bit sum cannot wrap before it is capped: 4294967290 + 10 gives 4294967300, stored as
  // 4294967295.
  const std::uint64_t total = static_cast<std::uint64_t>(sum) + value;
  sum = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

void JobUsageRollup::add(const AutopilotWakeEvent& event) {
  // A running wake adds neither usage nor count, while failed and cancelled wakes add both.
  if (event.result == WakeResult::Running) return;
  add_saturating(prompt_tokens, event.usage.prompt_tokens);
  add_saturating(completion_tokens, event.usage.completion_tokens);
  // Summed from the events' own totals, not from the two sums above, so the three need not agree
  // once one is capped.
  add_saturating(total_tokens, event.usage.total_tokens);
  add_saturating(cached_tokens, event.usage.cached_tokens);
  add_saturating(wake_count, 1);
  cost += event.usage.cost;
}

JobUsageRollup JobUsageRollup::from_events(const std::vector<AutopilotWakeEvent>& events) {
  JobUsageRollup out;
  for (const auto& event : events) out.add(event);
  return out;
}

OrderedJson JobUsageRollup::to_json() const {
  // Keys come out in the order they are inserted, so moving a line changes the output.
  OrderedJson out = OrderedJson::object();
  out["promptTokens"] = prompt_tokens;
  out["completionTokens"] = completion_tokens;
  out["totalTokens"] = total_tokens;
  out["cachedTokens"] = cached_tokens;
  out["wakeCount"] = wake_count;
  out["cost"] = cost;
  return out;
}

BackendJobCompletion BackendJobCompletion::failed(std::string error) {
  // Blocker and thread id stay unset and rounds stays 0.
  BackendJobCompletion out;
  out.status = "failed";
  out.summary = std::move(error);
  return out;
}

Json BackendJobCompletion::to_json_value() const {
  Json out = Json::object();
  out["status"] = status;
  out["summary"] = summary;
  if (blocker) out["blocker"] = *blocker;
  if (thread_id) out["threadId"] = *thread_id;
  out["rounds"] = rounds;
  return out;
}

}  // namespace tavrin::ledger
