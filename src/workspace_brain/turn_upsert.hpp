#pragma once

#include <filesystem>
#include <string_view>

#include "platform/time/clock.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"

namespace workspace_brain {

inline constexpr std::string_view UPSERT_TURN_ID_REQUIRED_TEXT = "turn.id is required for upsert_turn";

// Stores one turn and leaves the rest of the thread alone. The first turn
// creates the thread, titled from its user message; a turn stored again
// keeps its index and has its events and traces replaced.
platform::Result<void> upsert_turn(const std::filesystem::path& database, std::string_view thread_id,
                                   const platform::Json& turn,
                                   const platform::time::Clock& clock = platform::time::system_clock());

}  // namespace workspace_brain
