#pragma once

// The record a side call leaves in the turn's list of model-call traces, and
// the step that moves a tool execution's side calls into the turn. The
// ledger and the usage value live with the house tools, whose dispatcher
// fills and folds them; they are named here too for the turn's own code.
//
// Every record is a sorted JSON value, so it is written with its keys in byte
// order whatever order they were set in.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "house_tools/side_calls/side_call_ledger.hpp"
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

using house_tools::side_calls::add_usage;
using house_tools::side_calls::llm_usage_value;
using house_tools::side_calls::SideCallLedger;

// One {"content", "role"} entry per message, in order.
Json messages_for_side_trace(const std::vector<ChatMessage>& messages);

// Never fails. "error" appears (untrimmed, at the top and in "response") only
// when the text is not blank.
Json mint_structured_side_call_trace(std::string_view title, std::string_view schema_name, std::string_view model,
                                     const std::vector<ChatMessage>& messages, std::string_view started_at,
                                     const LlmUsage& usage, std::string_view content,
                                     const std::optional<std::string>& error);

// Moves an execute result's "sideTraces" (when an array) and "sideUsage" into
// the turn's traces and usage total; anything else is left alone.
void absorb_execute_side_calls(std::vector<Json>& traces, LlmUsage& usage, const Json& execute);

}  // namespace host_chat_turn::side_calls
