#pragma once

// Writes one finished tool round into the turn's wire: earlier rounds
// collapse into their tips first (so a round is never collapsed by the call
// that writes it), then the round's calls as they actually fired, then one
// tool-result message per call carrying the call's receipt rather than its
// full result. The wake's reasoning rides on the assistant message, condensed
// by a side call when long. Never fails: every confirmed call gets an answer.

#include <span>
#include <string>
#include <vector>

#include "host_chat_turn/side_calls/side_call_context.hpp"
#include "host_chat_turn/tool_round/round_services.hpp"
#include "host_chat_turn/tool_round/wire_tables.hpp"
#include "house_tools/wire/normalize.hpp"
#include "llm/chat_wire.hpp"
#include "platform/json.hpp"
#include "platform/runtime/cancellation_token.hpp"

namespace host_chat_turn::tool_round {

struct ConfirmationRoundInput {
  const llm::ToolsCompletion& completion;
  const platform::Json& execute;
  std::span<const house_tools::wire::ExpandedToolCall> expanded;
  const house_tools::receipts::OwnedPaths& owned;
  const std::vector<std::string>& research_queries;
  std::string tool_speech;
  bool user_turn = true;
};

// What the reasoning condense cost: its traces and usage.
struct RoundResult {
  std::vector<platform::Json> traces;
  llm::LlmUsage usage;
};

RoundResult append_host_confirmation_tool_round(WireTables& tables, const ConfirmationRoundInput& input,
                                                const side_calls::SideCallContext& side_context,
                                                const platform::runtime::CancellationToken& turn_token,
                                                const RoundServices& services,
                                                const side_calls::SideCallTimings& timings = {});

}  // namespace host_chat_turn::tool_round
