#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "workspace_brain/observation_writer.hpp"
#include "platform/sqlite/statement_cache.hpp"

namespace workspace_brain {

// Inserts one raw_events row, or updates the row of the same storage id in
// place, so the observation rows under it are not dropped by a cascade.
inline constexpr std::string_view PUT_RAW_EVENT_SQL =
    "INSERT INTO raw_events (storage_id, id, thread_id, turn_id, event_index, type, role, tool_call_id, name, "
    "status, content, args_json, result, error, metadata_json, images_json, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17) "
    "ON CONFLICT(storage_id) DO UPDATE SET id = excluded.id, thread_id = excluded.thread_id, "
    "turn_id = excluded.turn_id, event_index = excluded.event_index, type = excluded.type, role = excluded.role, "
    "tool_call_id = excluded.tool_call_id, name = excluded.name, status = excluded.status, "
    "content = excluded.content, args_json = excluded.args_json, result = excluded.result, error = excluded.error, "
    "metadata_json = excluded.metadata_json, images_json = excluded.images_json, created_at = excluded.created_at";

// The columns of an event's raw_events row after storage_id, in table order,
// with the paint face stamped into its metadata.
std::vector<SqlValue> raw_event_values(std::string_view thread_id, std::string_view turn_id, std::int64_t index,
                                       const platform::Json& event);

// Brings the stored events of one turn to `raw_events` (the rows
// `write_raw_event_rows` would leave), writing only what differs: events
// stored the same way already are left alone, changed ones are rewritten
// with their observations, new ones appended and surplus ones deleted. A
// live turn stored after every event therefore costs the new events, not
// the whole turn again. Runs inside the caller's transaction, through its
// statements, with what the caller knows is stored: when `known` holds the events whose whole write the stored rows
// are, nothing is read back and events equal to their known selves are not
// even converted, so a growing turn costs its new events alone. The first
// `unchanged` events are taken as equal to their known selves without a
// look (the caller vouches for them). On success `known` holds
// `raw_events`; on failure the caller must forget it.
platform::Result<void> sync_raw_event_rows(platform::sqlite::StatementCache& statements, std::string_view thread_id,
                                           std::string_view turn_id, const platform::Json* raw_events,
                                           std::optional<std::vector<platform::Json>>& known,
                                           std::size_t unchanged = 0);

}  // namespace workspace_brain
