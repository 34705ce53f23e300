#include "host_chat_turn/side_calls/side_call_trace.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/text/trim.hpp"
#include "platform/time/time.hpp"

namespace host_chat_turn::side_calls {

namespace {

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(sum > MAX ? MAX : sum);
}

}  // namespace

std::string trace_time_now() { return platform::time::format_rfc3339_utc_ns(platform::time::now_ns()); }

Json llm_usage_value(const LlmUsage& usage) {
  Json value = Json::object();
  value["cached_tokens"] = usage.cached_tokens;
  value["completion_tokens"] = usage.completion_tokens;
  value["cost"] = std::isfinite(usage.cost) ? Json(usage.cost) : Json(nullptr);
  value["prompt_tokens"] = usage.prompt_tokens;
  value["total_tokens"] = usage.total_tokens;
  return value;
}

void add_usage(LlmUsage& total, const LlmUsage& more) {
  total.prompt_tokens = saturating_add(total.prompt_tokens, more.prompt_tokens);
  total.completion_tokens = saturating_add(total.completion_tokens, more.completion_tokens);
  total.total_tokens = saturating_add(total.total_tokens, more.total_tokens);
  total.cached_tokens = saturating_add(total.cached_tokens, more.cached_tokens);
  total.cost += more.cost;
}

Json messages_for_side_trace(const std::vector<ChatMessage>& messages) {
  Json entries = Json::array();
  for (const ChatMessage& message : messages) {
    entries.push_back(Json{{"content", message.content}, {"role", message.role}});
  }
  return entries;
}

Json mint_structured_side_call_trace(std::string_view title, std::string_view schema_name, std::string_view model,
                                     const std::vector<ChatMessage>& messages, std::string_view started_at,
                                     const LlmUsage& usage, std::string_view content,
                                     const std::optional<std::string>& error) {
  const std::string ended_at = trace_time_now();
  Json trace = Json::object();
  trace["actor"] = "side";
  trace["sideCall"] = true;
  trace["sideCallTitle"] = std::string(title);
  trace["sideCallSchemaName"] = std::string(schema_name);
  trace["mode"] = std::string(STRUCTURED_SIDE_CALL_MODE);
  trace["iteration"] = 0;
  trace["messageCount"] = messages.size();
  trace["startedAt"] = std::string(started_at);
  trace["createdAt"] = std::string(started_at);
  trace["endedAt"] = ended_at;
  trace["requestBody"] = Json{{"messages", messages_for_side_trace(messages)}, {"model", std::string(model)}};
  Json response{{"content", std::string(content)}, {"model", std::string(model)}, {"usage", llm_usage_value(usage)}};
  trace["content"] = std::string(content);
  if (error && !platform::text::is_blank(*error)) {
    trace["error"] = *error;
    response["error"] = *error;
  }
  trace["response"] = std::move(response);
  return trace;
}

void SideCallLedger::record(Json trace, const LlmUsage& call_usage) {
  traces.push_back(std::move(trace));
  add_usage(usage, call_usage);
}

void SideCallLedger::absorb(const SideCallLedger& other) {
  traces.insert(traces.end(), other.traces.begin(), other.traces.end());
  add_usage(usage, other.usage);
}

void absorb_execute_side_calls(std::vector<Json>& traces, LlmUsage& usage, const Json& execute) {
  if (const Json* side = platform::find_member(execute, "sideTraces"); side != nullptr && side->is_array()) {
    for (const Json& trace : *side) traces.push_back(trace);
  }
  if (const Json* side = platform::find_member(execute, "sideUsage"); side != nullptr) {
    add_usage(usage, LlmUsage::from_provider(Json{{"usage", *side}}));
  }
}

}  // namespace host_chat_turn::side_calls
