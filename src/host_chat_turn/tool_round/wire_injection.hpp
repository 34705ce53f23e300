#pragma once

// Rebuilds the open part of a turn's context from its tool-round tables
// before every wake: tips of collapsed rounds re-rendered, earlier rounds
// collapsed when it is time, old reasoning aged off, the skills seat put,
// the wire copied in and the actions-taken note refreshed. The sealed
// leading messages are never touched.
//
// When collapse is due: a tool round clears `collapse_on_injection` and sets
// `after_tools`; the rewake's injection then keeps the new round whole and
// arms the collapse, so the next injection without a tool round in between
// (an empty-expand rewake) flushes pending research and collapses.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_chat_turn/tool_round/round_services.hpp"
#include "host_chat_turn/tool_round/wire_tables.hpp"
#include "host_chat_turn/turn_context/coding_turn_context.hpp"
#include "house_tools/research/held_research.hpp"
#include "platform/json.hpp"

namespace host_chat_turn::tool_round {

// From this many rounds with completed file changes on, the skills seat is
// put without skills.
inline constexpr std::uint32_t SKILLS_SEAT_FILE_ROUND_LIMIT = 2;

struct InjectionFlags {
  bool collapse_on_injection = false;
  bool after_tools = false;
};

struct HeldResearch {
  std::vector<house_tools::research::HostResearchEntry> seated;
  std::vector<house_tools::research::HostResearchEntry> pending;
};

struct InjectionInput {
  bool tavrin_mode = false;
  const std::optional<platform::Json>& deposit;
  const std::vector<platform::Json>& loaded_skills;
  std::uint32_t file_change_rounds = 0;
  // The user's date and time line; read from the clock when absent.
  std::optional<std::string> datetime_line;
};

// Owned paths: the deposit's paths on an orchestrator turn, else none.
house_tools::receipts::OwnedPaths owned_paths_for(bool tavrin_mode, const std::optional<platform::Json>& deposit,
                                                 const RoundServices& services);

void inject_host_turn_tool_wire(turn_context::CodingTurnContext& context, InjectionFlags& flags,
                                HeldResearch& research, WireTables& tables, const InjectionInput& input,
                                const RoundServices& services);

}  // namespace host_chat_turn::tool_round
