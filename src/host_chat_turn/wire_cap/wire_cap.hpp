#pragma once

// Keeps the wire of a wake under the context's token cap by shrinking one
// message: in an orchestrated turn the CURRENT VERSIONS message (files
// nearest to expiry shed first), in any other turn the previous-turns seat
// (rendered again with more of the oldest turns left out). Nothing else is
// ever cut; when that one step cannot fit the wire, it goes out over the cap.
// Never fails: a missing piece leaves the wire as it was.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host_chat_turn/current_versions/deposit_ops.hpp"
#include "host_chat_turn/previous_turns/previous_turns_seat.hpp"
#include "host_chat_turn/turn_context/coding_turn_context.hpp"
#include "llm/chat_wire.hpp"
#include "platform/json.hpp"

namespace host_chat_turn::wire_cap {

// In this header for its table of cases; enforce_wire_cap calls it from this file only.
std::uint64_t wire_tokens(const std::vector<llm::ChatMessage>& messages, const std::vector<platform::Json>& tools);

struct WireCapServices {
  // Null: an orchestrated turn sheds nothing.
  const current_versions::CurrentVersionsDeposits* deposits = nullptr;
  // The chat's earlier turns as this turn rendered them, asked for only
  // when the wire must shed; none (or null) when the stored thread could
  // not be read, and the seat is then left as it is.
  std::function<const previous_turns::RenderedTurns*()> previous_turns;
};

struct WireCapTurn {
  std::optional<platform::Json>& deposit;
  bool orchestrated = false;
};

void enforce_wire_cap(const WireCapServices& services, turn_context::CodingTurnContext& context,
                      const WireCapTurn& turn);

}  // namespace host_chat_turn::wire_cap
