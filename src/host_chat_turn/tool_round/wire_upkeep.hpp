#pragma once

// Keeps a turn's tool wire small as rounds pile up: earlier rounds collapse
// into their tips, rounds that a newer result supersedes are evicted, the
// tips of collapsed rounds are re-rendered on every world build so their
// extra detail counts down, and file bodies that hang untouched through two
// file-changing rounds are dropped. Nothing here fails; every operation runs
// on the turn's task over tables the turn owns.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host_chat_turn/tool_round/round_services.hpp"
#include "host_chat_turn/tool_round/wire_tables.hpp"
#include "house_tools/receipts/families.hpp"
#include "platform/json.hpp"

namespace host_chat_turn::tool_round {

using house_tools::receipts::OwnedPaths;
using house_tools::receipts::ReceiptList;

// Path key to the number of file-changing rounds its body may still hang
// untouched.
using FileHangAges = std::map<std::string, std::uint8_t>;
inline constexpr std::uint8_t FILE_HANG_FRESH_AGE = 2;

// The paths the turn's deposit holds; none without a deposit or without the
// deposit operations to read it.
PathList deposit_paths_of(const std::optional<platform::Json>& deposit, const RoundServices& services);

// `user_turn` is false for orchestrator handoff turns. The research-owned
// queries are passed for the renderers that will take them; today's tip
// texts depend on the owned paths only.
void collapse_prior_tool_rounds_in_host_wire(ToolWire& wire, const ReceiptsByCall& receipts_by_call,
                                             const OwnedPaths& owned, const std::vector<std::string>& research_queries,
                                             std::vector<CollapsedWireRound>& collapsed, bool user_turn);

// In this header for its test of eviction alone; the round's upkeep calls it from this file only.
void evict_wire_rounds_by_call_ids(ToolWire& wire, ReceiptsByCall& receipts_by_call,
                                   std::vector<CollapsedWireRound>& collapsed, const CallIdSet& ids);

void evict_superseded_wire_rounds(const platform::Json& execute, ToolWire& wire, ReceiptsByCall& receipts_by_call,
                                  std::vector<CollapsedWireRound>& collapsed, const PathList& superseded,
                                  const std::optional<platform::Json>& deposit, bool user_turn,
                                  const RoundServices& services);

void remint_collapsed_wire_tips(ToolWire& wire, ReceiptsByCall& receipts_by_call, const OwnedPaths& owned,
                                const std::vector<std::string>& research_queries,
                                std::vector<CollapsedWireRound>& collapsed, bool user_turn);

// Updates the ages and returns the hanging paths whose bodies must go.
// In this header for its table of cases.
PathList age_untouched_file_hangs(FileHangAges& ages, const PathList& hanging, const PathList& touched);

struct FileHangInputs {
  FileHangAges& ages;
  const std::optional<platform::Json>& deposit;
  ToolWire& context_messages;
  ToolWire* hang_messages = nullptr;
};

// True when a file body left the context or hang messages.
bool apply_path_a_file_hang_age(FileHangInputs turn, const platform::Json& execute, WireTables& tables,
                                bool user_turn, const RoundServices& services);

}  // namespace host_chat_turn::tool_round
