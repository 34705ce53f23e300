#pragma once

// A chat's CURRENT VERSIONS deposit in the workspace brain, so it survives a
// restart, and its message on the CURRENT VERSIONS seat of a wake. The brain
// work runs on the blocking pool; every failure is silent (a load gives no
// deposit, a store leaves the row as it was) and the brain file is never
// created here.

#include <optional>
#include <string_view>

#include "host_chat_turn/tool_round/round_services.hpp"
#include "host_chat_turn/turn_context/coding_turn_context.hpp"
#include "platform/json.hpp"

namespace host_chat_turn::tool_round {

std::optional<platform::Json> load_host_cv_from_brain(std::string_view workspace_root, std::string_view thread_id);

// Stores an object deposit, removes the key for anything else; the other
// metadata keys stay. A thread not yet in the brain stores nothing.
void persist_host_cv_to_brain(std::string_view workspace_root, std::string_view thread_id,
                              const std::optional<platform::Json>& deposit);

// `skip` (every turn but an orchestrator handoff) only clears the seat.
void apply_host_current_versions_mint(turn_context::CodingTurnContext& context,
                                      const std::optional<platform::Json>& deposit, bool skip,
                                      const current_versions::CurrentVersionsDeposits* reader);

}  // namespace host_chat_turn::tool_round
