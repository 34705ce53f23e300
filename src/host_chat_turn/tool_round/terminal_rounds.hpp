#pragma once

// The agent terminal's part in the tool-round upkeep: once a terminal
// command has worked, the earlier rounds that hold only failed terminal
// attempts leave the model's wire. The tests themselves are the terminal
// tool's; this reads the turn's collapsed receipts for them.

#include "host_chat_turn/tool_round/round_services.hpp"

namespace host_chat_turn::tool_round {

class AgentTerminalRounds final : public TerminalRounds {
 public:
  bool execute_has_resolved_terminal(const platform::Json& execute) const override;
  CallIdSet evict_superseded_failed_terminal_wire_rounds(const ToolWire& wire,
                                                         const ReceiptsByCall& receipts_by_call) const override;
};

}  // namespace host_chat_turn::tool_round
