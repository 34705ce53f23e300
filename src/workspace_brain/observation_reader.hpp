#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace workspace_brain {

// Every observation of a thread's raw events, read with one query per table
// instead of twelve per event. An event whose rows cannot be read maps to
// null, as does every event when a whole table cannot be read; events with
// no observation data are absent.
std::unordered_map<std::string, platform::Json> read_thread_observations(platform::sqlite::Connection& connection,
                                                                         std::string_view thread_id);
// The same for the raw events of one turn.
std::unordered_map<std::string, platform::Json> read_turn_observations(platform::sqlite::Connection& connection,
                                                                       std::string_view turn_id);

}  // namespace workspace_brain
