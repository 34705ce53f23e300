#pragma once

// What the tool-round upkeep needs of the agent terminal tool and the skills
// seat; the CURRENT VERSIONS deposit is read through the turn's shared
// deposit operations. (File hangs and inspect seats are house_tools' own
// functions, called directly.) Each owner implements its interface; a turn
// that runs without one of them passes nullptr and the upkeep behaves as if
// that subsystem had seated nothing (no skills seat, no deposit paths). The
// receipt families are always needed.

#include <string>
#include <vector>

#include "host_chat_turn/current_versions/deposit_ops.hpp"
#include "host_chat_turn/tool_round/wire_tables.hpp"
#include "house_tools/receipts/families.hpp"
#include "platform/json.hpp"

namespace host_chat_turn::tool_round {

using PathList = std::vector<std::string>;

class TerminalRounds {
 public:
  virtual ~TerminalRounds() = default;
  // The round holds a terminal result that is not a typed failure.
  virtual bool execute_has_resolved_terminal(const platform::Json& execute) const = 0;
  // Calls of earlier failed terminal rounds.
  virtual CallIdSet evict_superseded_failed_terminal_wire_rounds(const ToolWire& wire,
                                                                 const ReceiptsByCall& receipts_by_call) const = 0;
};

class SkillsSeat {
 public:
  virtual ~SkillsSeat() = default;
  // Puts the loaded-skills message on its seat, replacing an earlier one;
  // `skills` null seats it without skills.
  virtual void apply_host_skills_seat(ToolWire& suffix, const std::vector<platform::Json>* skills) const = 0;
};

struct RoundServices {
  const house_tools::receipts::ReceiptFamilies& families;
  const TerminalRounds* terminals = nullptr;
  const SkillsSeat* skills = nullptr;
  const current_versions::CurrentVersionsDeposits* current_versions = nullptr;
};

}  // namespace host_chat_turn::tool_round
