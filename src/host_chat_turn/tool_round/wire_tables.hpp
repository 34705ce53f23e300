#pragma once

// The tables a chat turn keeps of its own tool rounds: the wire (the
// messages of earlier rounds, replayed into every wake), the tips of every
// call, the order in which calls first got tips, and which rounds have
// already been collapsed. The turn loop owns them for the whole turn; every
// operation of this folder reads or edits them on the turn's task, so
// nothing here locks.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "house_tools/receipts/merge_render.hpp"
#include "llm/chat_wire.hpp"

namespace host_chat_turn::tool_round {

using ToolWire = std::vector<llm::ChatMessage>;
using CallIdSet = std::unordered_set<std::string>;
using house_tools::receipts::ReceiptsByCall;

// One collapsed tool round: the ids of the calls it kept.
struct CollapsedWireRound {
  std::vector<std::string> call_ids;
  bool operator==(const CollapsedWireRound&) const = default;
};

struct WireTables {
  ToolWire wire;
  ReceiptsByCall receipts_by_call;
  std::vector<std::string> tip_order;
  std::vector<CollapsedWireRound> collapsed_rounds;
};

// An assistant message that fired at least one call opens a tool round.
inline bool opens_tool_round(const llm::ChatMessage& message) {
  return message.role == "assistant" && message.tool_calls && !message.tool_calls->empty();
}

// Counters of a turn stop at the 32-bit maximum instead of wrapping.
inline std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
  return sum > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(sum);
}

}  // namespace host_chat_turn::tool_round
