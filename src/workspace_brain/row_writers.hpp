#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "platform/sqlite/statement_cache.hpp"
#include "workspace_brain/trace_requests.hpp"

namespace workspace_brain {

inline constexpr std::string_view THREAD_ID_REQUIRED_TEXT = "thread.id is required";
inline constexpr std::string_view TURN_ID_REQUIRED_TEXT = "turn.id is required";

// The writers of a thread document's rows. Each runs on the caller's
// connection inside the caller's transaction and replaces what it writes:
// a thread's turns, a turn's events and traces.
platform::Result<void> write_thread_rows(platform::sqlite::Connection& connection, const platform::Json& thread);
// The same row updated in place when the id exists, so the events and traces
// stored under it stay. The statement stays compiled in the cache.
// `tool_calls`, when the caller has counted them, is
// count_raw_tool_calls of the turn's "rawEvents".
platform::Result<void> write_turn_row_in_place(platform::sqlite::StatementCache& statements, std::string_view thread_id,
                                               std::string_view turn_id, std::int64_t turn_index,
                                               const platform::Json& turn,
                                               std::optional<std::int64_t> tool_calls = std::nullopt);
platform::Result<void> write_raw_event_rows(platform::sqlite::Connection& connection, std::string_view thread_id,
                                            std::string_view turn_id, const platform::Json* raw_events);
platform::Result<void> write_model_call_trace_rows(platform::sqlite::StatementCache& statements,
                                                   std::string_view turn_id, const platform::Json* traces);
// The same for one turn of many written in a row: `memo` carries the chat's
// message chain from each turn's calls to the next turn's.
platform::Result<void> write_model_call_trace_rows(platform::sqlite::StatementCache& statements,
                                                   std::string_view turn_id, const platform::Json* traces,
                                                   RequestChainMemo& memo);
platform::Result<void> delete_raw_events_for_turn(platform::sqlite::Connection& connection, std::string_view turn_id);
platform::Result<void> write_tab_thread_map(platform::sqlite::Connection& connection, const platform::Json& map);

// Events whose "type" is exactly "tool_call".
std::int64_t count_raw_tool_calls(const platform::Json* raw_events);

}  // namespace workspace_brain
