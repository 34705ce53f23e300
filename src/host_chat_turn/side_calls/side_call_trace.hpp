#pragma once

// The record a side call leaves in the turn's list of model-call traces, the
// usage value written into traces and tool results, the ledger that tool code
// fills while it makes side calls, and the step that moves a tool
// execution's side calls into the turn.
//
// Every record is a sorted JSON value, so it is written with its keys in byte
// order whatever order they were set in. Usage sums saturate each token count
// at 4294967295 rather than wrapping.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_wire.hpp"
#include "llm/usage/llm_usage.hpp"
#include "platform/json.hpp"

namespace host_chat_turn::side_calls {

using llm::ChatMessage;
using llm::LlmUsage;
using platform::Json;

inline constexpr std::string_view STRUCTURED_SIDE_CALL_MODE = "STRUCTURED_SIDE_CALL";

// The current UTC time as trace records write it ("...+00:00", with the
// fraction digits the time needs).
std::string trace_time_now();

// {"cached_tokens", "completion_tokens", "cost", "prompt_tokens",
// "total_tokens"}; a cost that is not finite is written as null.
Json llm_usage_value(const LlmUsage& usage);

// Adds `more` into `total`: counts saturate, costs add.
void add_usage(LlmUsage& total, const LlmUsage& more);

// One {"content", "role"} entry per message, in order.
Json messages_for_side_trace(const std::vector<ChatMessage>& messages);

// Never fails. "error" appears (untrimmed, at the top and in "response") only
// when the text is not blank.
Json mint_structured_side_call_trace(std::string_view title, std::string_view schema_name, std::string_view model,
                                     const std::vector<ChatMessage>& messages, std::string_view started_at,
                                     const LlmUsage& usage, std::string_view content,
                                     const std::optional<std::string>& error);

// What one step collects while it makes side calls.
struct SideCallLedger {
  std::vector<Json> traces;
  LlmUsage usage;

  // Appends the trace and adds the usage (a failed call passes zero).
  void record(Json trace, const LlmUsage& call_usage);
  // Appends the other ledger's traces in order and adds its usage.
  void absorb(const SideCallLedger& other);
  bool empty() const { return traces.empty() && usage.is_zero(); }
};

// Moves an execute result's "sideTraces" (when an array) and "sideUsage" into
// the turn's traces and usage total; anything else is left alone.
void absorb_execute_side_calls(std::vector<Json>& traces, LlmUsage& usage, const Json& execute);

}  // namespace host_chat_turn::side_calls
