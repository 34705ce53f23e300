#pragma once

// What the tool-round upkeep needs of the subsystems that own file hangs and
// inspect seats, the agent terminal tool and the skills seat; the CURRENT
// VERSIONS deposit is read through the turn's shared deposit operations.
// Each owner implements its interface; a turn that runs without one of them
// passes nullptr and the upkeep behaves as if that subsystem had seated
// nothing (no file hangs, no superseded reads, no skills seat, no deposit
// paths). The receipt families are always needed.

#include <optional>
#include <string>
#include <vector>

#include "host_chat_turn/current_versions/deposit_ops.hpp"
#include "host_chat_turn/tool_round/wire_tables.hpp"
#include "house_tools/receipts/families.hpp"
#include "platform/json.hpp"

namespace host_chat_turn::tool_round {

using PathList = std::vector<std::string>;

class InspectSeats {
 public:
  virtual ~InspectSeats() = default;
  // Inspect paths of reads and paths of completed changes.
  virtual PathList superseded_file_paths_from_execute(const platform::Json& execute) const = 0;
  // What the round's mutation calls released as "previous_file_reads_no_longer_needed".
  virtual PathList previous_file_reads_no_longer_needed_from_execute(const platform::Json& execute) const = 0;
  // Stubs superseded file hangs in the wire (re-minting their receipts) and
  // names the inspect and mutation calls to evict.
  virtual CallIdSet evict_superseded_inspect_wire_rounds(ToolWire& wire, ReceiptsByCall& receipts_by_call,
                                                         const PathList& superseded, const PathList& no_longer_needed,
                                                         const std::optional<platform::Json>& deposit,
                                                         bool user_turn) const = 0;
  // Inspect paths, completed-change paths and superseded paths.
  virtual PathList file_hang_touch_paths_from_execute(const platform::Json& execute) const = 0;
  // Path keys of the file bodies hanging in the messages.
  virtual PathList file_hang_paths_in_messages(const ToolWire& messages) const = 0;
  // Removes the hang seats of the paths from the wire, re-mints the affected
  // receipts and names the calls to evict.
  virtual CallIdSet drop_file_hang_seats(ToolWire& wire, ReceiptsByCall& receipts_by_call, const PathList& paths,
                                         const std::optional<platform::Json>& deposit) const = 0;
  // True when a message changed.
  virtual bool drop_file_hang_paths_in_messages(ToolWire& messages, const PathList& paths) const = 0;
  // The fingerprints of the files a result courier seated, if any.
  virtual std::optional<platform::Json> result_seated_fingerprints(const platform::Json& courier) const = 0;
};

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
  const InspectSeats* seats = nullptr;
  const TerminalRounds* terminals = nullptr;
  const SkillsSeat* skills = nullptr;
  const current_versions::CurrentVersionsDeposits* current_versions = nullptr;
};

}  // namespace host_chat_turn::tool_round
