/*
 * Writes a thread and what hangs on it from JSON to the database: the thread row, its turns, their
 * raw events and model call traces, and separately the map from tabs to threads.
 * `write_thread_rows` goes from parent to child, and below the thread row the old rows are deleted
 * before the new ones are inserted, so a store leaves what the JSON holds. Array positions become
 * the turn index and part of the storage ids. `write_turn_row_in_place` differs: it updates a turn
 * row and leaves the rows below it alone.
 */
#include "workspace_brain/row_writers.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/brain_time.hpp"
#include "workspace_brain/json_columns.hpp"
#include "workspace_brain/observation_writer.hpp"
#include "workspace_brain/raw_event_conversion.hpp"
#include "workspace_brain/raw_event_sync.hpp"
#include "workspace_brain/trace_sync.hpp"
#include "platform/sqlite/statement_cache.hpp"

namespace workspace_brain {
namespace {

using platform::Json;
using platform::sqlite::Connection;

platform::Result<void> run(platform::sqlite::DbResult<void> result) {
  if (!result) return platform::fail(error_string(result.error()));
  return {};
}

const Json* member(const Json& object, std::string_view key) { return platform::find_member(object, key); }

// Any value as JSON text, "[]"/"{}" when the member is missing.
std::string json_or(const Json& object, std::string_view key, std::string_view missing) {
  // Presence decides, not content: a member that is there but null is serialised itself and does
  // not get the fallback.
  const Json* value = member(object, key);
  return value != nullptr ? json_string(*value) : std::string(missing);
}

}  // namespace

// Counts calls, not events: a message, a "tool_call" and its "tool_result" give 1. Null or a
// non-array gives 0.
std::int64_t count_raw_tool_calls(const Json* raw_events) {
  if (raw_events == nullptr || !raw_events->is_array()) return 0;
  std::int64_t count = 0;
  for (const auto& event : *raw_events) {
    const Json* type = member(event, "type");
    if (type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "tool_call") ++count;
  }
  return count;
}

namespace {

// Members of a turn that are its own columns, events or traces, not metadata.
constexpr std::array<std::string_view, 12> TURN_OWN_MEMBERS = {
    "id",    "userMessage",       "startedAt",  "completedAt", "tokenUsage",      "toolCount",
    "model", "remoteTunnelRunId", "cloudRunId", "rawEvents",   "modelCallTraces", "metadata"};

// The metadata to store for a turn; always an object, never with
// "modelCallTraces". The turn loop hands it over nested under "metadata";
// a turn read back from the store has it flattened into the turn (how it
// ended, its error, that it was stopped), and a cut, a fork or a remote
// save writes such a turn again: its other members are its metadata too.
// The nested object wins where both name a member.
Json turn_metadata_for_sql(const Json& turn) {
  // For example, {"id":"t1","error":"x","metadata":{"error":"y","stopped":true}} gives
  // {"error":"y","stopped":true}: "id" has a column of its own, and the second loop overwrites the
  // outer "error".
  Json copy = Json::object();
  if (turn.is_object()) {
    for (auto it = turn.begin(); it != turn.end(); ++it) {
      // A new turn column needs its member added to `TURN_OWN_MEMBERS`; otherwise the value is
      // stored a second time inside the metadata.
      if (std::find(TURN_OWN_MEMBERS.begin(), TURN_OWN_MEMBERS.end(), it.key()) == TURN_OWN_MEMBERS.end()) {
        copy[it.key()] = it.value();
      }
    }
  }
  if (const Json* metadata = member(turn, "metadata"); metadata != nullptr && metadata->is_object()) {
    for (auto it = metadata->begin(); it != metadata->end(); ++it) copy[it.key()] = it.value();
  }
  // The first loop already skips this member, but the nested metadata may carry it as well.
  copy.erase("modelCallTraces");
  return copy;
}

}  // namespace

platform::Result<void> delete_raw_events_for_turn(Connection& connection, std::string_view turn_id) {
  auto statement = connection.query("SELECT storage_id FROM raw_events WHERE turn_id = ?", turn_id);
  if (!statement) return platform::fail(error_string(statement.error()));
  // The ids are gathered before the first delete: the observation tables are addressed by storage
  // id, and the raw_events rows that link those ids to the turn go last.
  std::vector<std::string> storage_ids;
  auto walked = statement->for_each_row([&](const platform::sqlite::Statement& row) -> platform::sqlite::DbResult<void> {
    auto id = row.column_text(0);
    if (!id) return std::unexpected(std::move(id.error()));
    storage_ids.push_back(std::move(*id));
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  for (const auto& storage_id : storage_ids) {
    for (std::string_view sql : {
             "DELETE FROM raw_event_observation_entries WHERE storage_id = ?",
             "DELETE FROM raw_event_observation_sources WHERE storage_id = ?",
             "DELETE FROM raw_event_observation_blocks WHERE storage_id = ?",
             "DELETE FROM raw_event_observation_files WHERE storage_id = ?",
             "DELETE FROM raw_event_observation_paths WHERE storage_id = ?",
             "DELETE FROM raw_event_observations WHERE storage_id = ?",
         }) {
      VV_TRY(run(connection.execute(sql, storage_id)));
    }
  }
  return run(connection.execute("DELETE FROM raw_events WHERE turn_id = ?", turn_id));
}

// A full rewrite of one turn's events: the old rows go first, so a null or non-array `raw_events`
// leaves the turn without events. `sync_stored_rows` falls back to this when the stored keys do
// not fit.
platform::Result<void> write_raw_event_rows(Connection& connection, std::string_view thread_id,
                                            std::string_view turn_id, const Json* raw_events) {
  VV_TRY(delete_raw_events_for_turn(connection, turn_id));
  if (raw_events == nullptr || !raw_events->is_array()) return {};
  platform::sqlite::StatementCache statements(connection);
  std::int64_t index = -1;
  for (const auto& event : *raw_events) {
    ++index;
    // `sync_stored_rows` recomputes this key, "t1:0" for the first event of turn "t1", so the two
    // formats must stay the same.
    const std::string storage_id = std::string(turn_id) + ":" + std::to_string(index);
    auto insert = statements.get(PUT_RAW_EVENT_SQL);
    if (!insert) return platform::fail(error_string(insert.error()));
    // The values are a temporary that is gone before the statement runs on the next line, so the
    // in-place binding that `put_event` asks for is not asked for here.
    VV_TRY(db(bind_row(**insert, storage_id, raw_event_values(thread_id, turn_id, index, event))));
    VV_TRY(run((*insert)->for_each_row([](const platform::sqlite::Statement&) {})));
    VV_TRY(write_raw_event_observation(statements, storage_id, member(event, "observation")));
  }
  return {};
}

// Starts with a fresh memo, so nothing is shared with other calls; a caller storing several turns
// can pass its own to the overload below.
platform::Result<void> write_model_call_trace_rows(platform::sqlite::StatementCache& statements,
                                                   std::string_view turn_id, const Json* traces) {
  RequestChainMemo memo;
  return write_model_call_trace_rows(statements, turn_id, traces, memo);
}

platform::Result<void> write_model_call_trace_rows(platform::sqlite::StatementCache& statements,
                                                   std::string_view turn_id, const Json* traces,
                                                   RequestChainMemo& memo) {
  if (auto deleted = run(statements.execute("DELETE FROM model_call_traces WHERE turn_id = ?", turn_id)); !deleted) {
    return deleted;
  }
  if (traces == nullptr || !traces->is_array()) return {};
  std::int64_t index = -1;
  for (const auto& trace : *traces) {
    ++index;
    auto values = VV_TRY(trace_row_values(statements, turn_id, index, trace, memo));
    VV_TRY(put_trace_row(statements, std::string(turn_id) + ":" + std::to_string(index), values));
  }
  return {};
}

namespace {

// How an existing row of the same id is met: REPLACE drops it (and,
// through the cascades, everything stored under it) first; an upsert
// updates it in place and keeps its events and traces.
#define VV_TURN_ROW_INSERT                                                                        \
  " INTO turns (id, thread_id, turn_index, user_message_json, started_at, completed_at, "         \
  "token_usage_json, tool_count, model, metadata_json, remote_tunnel_run_id, cloud_run_id) "      \
  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"
constexpr std::string_view REPLACE_TURN_ROW_SQL = "INSERT OR REPLACE" VV_TURN_ROW_INSERT;
// `id` is absent from the update list, being the key the conflict is found on. A column added to
// the insert needs an entry here too, or an update in place keeps its old value.
constexpr std::string_view UPSERT_TURN_ROW_SQL =
    "INSERT" VV_TURN_ROW_INSERT
    " ON CONFLICT(id) DO UPDATE SET thread_id = excluded.thread_id, turn_index = excluded.turn_index, "
    "user_message_json = excluded.user_message_json, started_at = excluded.started_at, "
    "completed_at = excluded.completed_at, token_usage_json = excluded.token_usage_json, "
    "tool_count = excluded.tool_count, model = excluded.model, metadata_json = excluded.metadata_json, "
    "remote_tunnel_run_id = excluded.remote_tunnel_run_id, cloud_run_id = excluded.cloud_run_id";
#undef VV_TURN_ROW_INSERT

// `Executor` is a connection, or a statement cache that keeps the compiled
// statement for the next store.
template <class Executor>
platform::Result<void> write_turn_row_as(Executor& executor, std::string_view sql, std::string_view thread_id,
                                         std::string_view turn_id, std::int64_t turn_index, const Json& turn,
                                         std::optional<std::int64_t> tool_calls = std::nullopt) {
  const Json* raw_events = member(turn, "rawEvents");
  // The turn id is bound before the thread id, the reverse of the parameter order, because ?1 is
  // the `id` of the turns table. Both are string views, so the compiler would not notice a swap. A
  // count passed in spares the walk over the events, and a passed 0 is kept, since the test is on
  // the optional and not on its value.
  return run(executor.execute(sql, turn_id, thread_id, turn_index, nullable_json_string(member(turn, "userMessage")),
                              string_field(turn, "startedAt"), string_field(turn, "completedAt"),
                              json_or(turn, "tokenUsage", "{}"),
                              tool_calls ? *tool_calls : count_raw_tool_calls(raw_events),
                              string_field(turn, "model"), json_string(turn_metadata_for_sql(turn)),
                              string_field(turn, "remoteTunnelRunId"), string_field(turn, "cloudRunId")));
}

// One turn row (12 columns) at the given index; its events and traces are
// written separately.
platform::Result<void> write_turn_row(Connection& connection, std::string_view thread_id, std::string_view turn_id,
                                      std::int64_t turn_index, const Json& turn) {
  return write_turn_row_as(connection, REPLACE_TURN_ROW_SQL, thread_id, turn_id, turn_index, turn);
}

}  // namespace

// Takes the upsert, so stored events and traces survive a change to the turn. `tool_calls` lets a
// caller supply the count when `turn` carries no "rawEvents", which would otherwise count as 0.
platform::Result<void> write_turn_row_in_place(platform::sqlite::StatementCache& statements, std::string_view thread_id,
                                               std::string_view turn_id, std::int64_t turn_index, const Json& turn,
                                               std::optional<std::int64_t> tool_calls) {
  return write_turn_row_as(statements, UPSERT_TURN_ROW_SQL, thread_id, turn_id, turn_index, turn, tool_calls);
}

namespace {

// Deletes the thread's turns and writes them again in array order, sharing one statement cache and
// one memo for the traces of them all.
platform::Result<void> write_turn_rows(Connection& connection, std::string_view thread_id, const Json* turns) {
  if (auto deleted = run(connection.execute("DELETE FROM turns WHERE thread_id = ?", thread_id)); !deleted) {
    return deleted;
  }
  if (turns == nullptr || !turns->is_array()) return {};
  platform::sqlite::StatementCache statements(connection);
  RequestChainMemo memo;
  std::int64_t index = -1;
  for (const auto& turn : *turns) {
    ++index;
    auto turn_id = string_field(turn, "id");
    // Turns before this one are written by now and nothing here takes them back, so undoing a
    // failed store falls to the caller.
    if (!turn_id) return platform::fail(std::string(TURN_ID_REQUIRED_TEXT));
    // The turn row comes before its events and traces: a replace done after them would drop them
    // through the cascade.
    VV_TRY(write_turn_row(connection, thread_id, *turn_id, index, turn));
    if (auto events = write_raw_event_rows(connection, thread_id, *turn_id, member(turn, "rawEvents")); !events) {
      return events;
    }
    if (auto traces = write_model_call_trace_rows(statements, *turn_id, member(turn, "modelCallTraces"), memo);
        !traces) {
      return traces;
    }
  }
  return {};
}

}  // namespace

platform::Result<void> write_thread_rows(Connection& connection, const Json& thread) {
  auto id = string_field(thread, "id");
  if (!id) return platform::fail(std::string(THREAD_ID_REQUIRED_TEXT));
  const auto created_at = string_field(thread, "createdAt");
  auto updated_at = string_field(thread, "updatedAt");
  // A thread without an update time counts as last updated when it was created.
  if (!updated_at) updated_at = created_at;
  if (auto written = run(connection.execute(
          "INSERT OR REPLACE INTO threads (id, title, summary, tags_json, status, model, active_plan_json, "
          "ledger_json, metadata_json, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          *id, string_field(thread, "title").value_or("New Chat"), string_field(thread, "summary").value_or(""),
          json_or(thread, "tags", "[]"), string_field(thread, "status").value_or("active"),
          string_field(thread, "model"), nullable_json_string(member(thread, "activePlan")),
          json_or(thread, "ledger", "[]"), nullable_json_string(member(thread, "metadata")), created_at,
          normalize_brain_time_text(updated_at)));
      !written) {
    return written;
  }
  // Turns follow the thread row they belong to. A thread without a "turns" member ends up with
  // none, because the old ones are deleted first.
  return write_turn_rows(connection, *id, member(thread, "turns"));
}

platform::Result<void> write_tab_thread_map(Connection& connection, const Json& map) {
  // The map is replaced as a whole, so a value that is not an object empties the table.
  VV_TRY(run(connection.execute("DELETE FROM tab_thread_map")));
  if (!map.is_object()) return {};
  for (auto it = map.begin(); it != map.end(); ++it) {
    // A scope whose value is not a string is skipped without failing the rest.
    if (!it.value().is_string()) continue;
    if (auto inserted = run(connection.execute("INSERT INTO tab_thread_map (scope, thread_id) VALUES (?, ?)", it.key(),
                                               it.value().get<std::string>()));
        !inserted) {
      return inserted;
    }
  }
  return {};
}

}  // namespace workspace_brain
