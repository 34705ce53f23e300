#pragma once

// The pure steps with which the turn loop folds a finished tool round into
// the turn: whether the round ends the turn as stopped, the wake record and
// results it leaves, the edited paths it adds, the answer of a round that
// seals the turn, the collapse flags after its confirmation and the step
// budget of the next wake. None of them fails; missing or mistyped keys of
// the execute JSON count as absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_chat_turn/tool_round/wire_injection.hpp"
#include "host_chat_turn/turn_record/turn_state.hpp"
#include "llm/chat_wire.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace host_chat_turn::tool_round {

// An orchestrator turn may wake this many times, an ordinary turn may expand
// this many tool calls, before its tools are taken away.
inline constexpr std::uint32_t TAVRIN_WAKE_BUDGET = 31;
inline constexpr std::uint32_t EXPANDED_CALL_BUDGET = 150;

// What a round without calls yields: {"ok": true, "results": [], "toolEvents": []}.
platform::Json empty_execute_json();

// The house tools said "cancelled", or the turn was stopped meanwhile. Any
// other error is answered by rejecting every call of the round instead.
bool round_ends_cancelled(const platform::Result<platform::Json>& outcome,
                          const platform::runtime::CancellationToken& turn_token);

// The completion's text and reasoning with the round's tool events.
turn_record::WakeRecord wake_record_of_round(const llm::ToolsCompletion& completion, const platform::Json& execute);

// Copies of the round's result couriers, appended in order. The turn reads
// them at its end for the files changed and a server's address, never for
// an MCP answer's text, so an MCP courier is kept without its "content":
// an MCP screenshot's base64 is tens of MB, and a turn may call many.
void append_round_results(std::vector<platform::Json>& turn_results, const platform::Json& execute);


// The turn's answer when the round asked to seal it; none otherwise. The
// last wake record takes the answer as its text.
std::optional<std::string> seal_after_tools(const platform::Json& execute, std::string_view content,
                                            std::vector<turn_record::WakeRecord>& wakes);

// The round is in the wire: the rewake's injection keeps it whole and arms
// the collapse for the injection after.
void mark_round_confirmed(InjectionFlags& flags);

bool step_budget_exhausted(bool tavrin_mode, std::uint32_t wake_index, std::uint32_t expanded_calls);

}  // namespace host_chat_turn::tool_round
