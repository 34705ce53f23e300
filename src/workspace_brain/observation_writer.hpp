#pragma once

#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace workspace_brain {

// Stores a tool result's typed observation: one `raw_event_observations` row
// and its child lists. Runs on the caller's connection inside the caller's
// transaction; anything but an object writes nothing.
platform::Result<void> write_raw_event_observation(platform::sqlite::Connection& connection,
                                                   std::string_view storage_id,
                                                   const platform::Json* observation);

// The child list writers; a value that is not an array writes nothing, and
// each row's ordinal is the element's position in the whole array.
platform::Result<void> write_observation_paths(platform::sqlite::Connection& connection, std::string_view storage_id,
                                               const platform::Json* value, std::string_view relation);
platform::Result<void> write_observation_files(platform::sqlite::Connection& connection, std::string_view storage_id,
                                               const platform::Json* value, std::string_view relation);
platform::Result<void> write_observation_blocks(platform::sqlite::Connection& connection, std::string_view storage_id,
                                                const platform::Json* value, std::string_view relation);
platform::Result<void> write_observation_sources(platform::sqlite::Connection& connection, std::string_view storage_id,
                                                 const platform::Json* value);
platform::Result<void> write_observation_entries(platform::sqlite::Connection& connection, std::string_view storage_id,
                                                 const platform::Json* value);

}  // namespace workspace_brain
