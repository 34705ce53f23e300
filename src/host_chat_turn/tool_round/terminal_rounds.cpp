/*
 * Translates the turn's tip table into the terminal tool's own terms and hands its verdict back as
 * a set of call ids. Neither method edits the wire or the tips; the caller does the evicting.
 */
#include "host_chat_turn/tool_round/terminal_rounds.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "house_tools/terminal/native_stamp.hpp"

namespace host_chat_turn::tool_round {

namespace {

namespace receipt = house_tools::receipts::receipt;
using house_tools::terminal::CollapsedReceiptKind;

// A tip type other than these two falls to `other`, so it is never mistaken for a terminal
// attempt.
CollapsedReceiptKind kind_of(const house_tools::receipts::ToolCollapsedReceipt& tip) {
  if (std::holds_alternative<receipt::TerminalFailed>(tip)) return CollapsedReceiptKind::failed_terminal;
  if (std::holds_alternative<receipt::TerminalRan>(tip)) return CollapsedReceiptKind::terminal_run;
  return CollapsedReceiptKind::other;
}

}  // namespace

bool AgentTerminalRounds::execute_has_resolved_terminal(const platform::Json& execute) const {
  return house_tools::terminal::execute_has_resolved_terminal(execute);
}

CallIdSet AgentTerminalRounds::evict_superseded_failed_terminal_wire_rounds(
    const ToolWire& wire, const ReceiptsByCall& receipts_by_call) const {
  (void)wire;  // the receipts alone say which rounds only failed
  // One entry per call, tips in table order: a call that failed and then ran reads as
  // failed_terminal, terminal_run. A call without tips keeps an empty list.
  std::vector<std::pair<std::string, std::vector<CollapsedReceiptKind>>> kinds;
  kinds.reserve(receipts_by_call.size());
  for (const auto& [call_id, tips] : receipts_by_call) {
    std::vector<CollapsedReceiptKind> round;
    round.reserve(tips.size());
    for (const auto& tip : tips) round.push_back(kind_of(tip));
    kinds.emplace_back(call_id, std::move(round));
  }
  const auto evicted = house_tools::terminal::evict_superseded_failed_terminal_wire_rounds(kinds);
  return CallIdSet(evicted.begin(), evicted.end());
}

}  // namespace host_chat_turn::tool_round
