#pragma once

// Small helpers the wake and the coding sends share: which coding slot a
// name means, the slot and instructions of a handoff call, keeping the one
// CURRENT VERSIONS message of the orchestrator's list up to date, and the
// text recorded as a coding agent's reply. Pure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "llm/chat_wire.hpp"
#include "platform/json.hpp"

namespace tavrin::wake_texts {

// "b" only for a name that is exactly b once trimmed and lower-cased; every
// other name, the display name "CodingAgentB" and the empty name included,
// is slot "a".
std::string normalize_slot(std::string_view slot);

// Every handoff made with files_to_pass_coding_agent_this_turn goes to coding
// agent A, whatever its arguments say.
std::string slot_from_tool_args(const platform::Json& args);

// The trimmed `instructions_to_coding_agent_this_turn`; the trimmed `message`
// only when that key is absent; the empty text when the chosen value is not
// a string or the arguments are not an object.
std::string instructions_to_coding_agent_this_turn_from_args(const platform::Json& args);

// Removes every CURRENT VERSIONS message; the others keep their order.
void remove_current_versions_message(std::vector<llm::ChatMessage>& messages);

// Puts the trimmed text as the one CURRENT VERSIONS message (a cached system
// message) at the end of the list; a blank text leaves the list as it is,
// an older CURRENT VERSIONS message included.
void refresh_current_versions_message(std::vector<llm::ChatMessage>& messages, std::string_view current_versions);

// The text recorded as the coding agent's reply to one turn, from the turn
// result's reply, whether it failed and with what error, and whether its
// receipt says the step budget ran out.
std::string assistant_text_for_tavrin(std::string_view reply, bool failed, const std::optional<std::string>& error,
                                      bool step_budget_exhausted);

}  // namespace tavrin::wake_texts
