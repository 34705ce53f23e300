#pragma once

// The small pure pieces of a wake's tool handling: reading a call's
// arguments, the decision of a close tool, the summary of a batch, telling a
// provider's "no tool call" error from a real failure, and the corrective
// message that demands a tool call.

#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_wire.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "tavrin/types/decision.hpp"

namespace tavrin::wake {

using types::PendingHandoff;
using types::TavrinDecision;

// The trimmed text as JSON; blank or unparsable text is an empty object.
platform::Json parse_tool_arguments(std::string_view text);

// "blocked" or "mark_outcome_as_fully_delivered" (compared exactly); any
// other name fails with "Unknown close tool `name`.".
platform::Result<TavrinDecision> decision_from_close_tool(std::string_view name, const platform::Json& arguments);

// The calls' raw names, trimmed, blank ones left out, joined by ", ".
std::string tavrin_tool_calls_summary(const std::vector<llm::ToolCall>& calls);

// The error codes of a completion that came back empty or lost its tool
// calls, at the start of the trimmed text.
bool is_tavrin_tool_choice_miss(std::string_view error);

// A system message restating that a tool call is required.
llm::ChatMessage tavrin_tool_required_message();

// Why a close tool beside a handoff with instructions was ignored; its
// "tool_result" item carries this as "reason" (with "ignored": true) so the
// chat can tell an ignored close from a failed one.
inline constexpr std::string_view CLOSE_IGNORED_REASON = "handoff_in_same_batch";

// Result texts of refused or failed calls.
std::string close_beside_handoff_text(std::string_view close_tool);
std::string handoff_already_filled_text();
std::string handoff_needs_instructions_text();
std::string lookup_not_offered_text(std::string_view name);
std::string workspace_tool_failed_text(std::string_view name, std::string_view error);
std::string unknown_tool_text(std::string_view name, bool include_lookup);

}  // namespace tavrin::wake
