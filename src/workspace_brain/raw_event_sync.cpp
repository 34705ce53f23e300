/*
 * Brings the stored rows of one turn's events, and the observation rows below them, in line with a
 * JSON array while writing as little as it can. `sync_raw_event_rows` takes one of two paths: with
 * `known` filled it compares against those remembered events, otherwise it reads the tables back,
 * compares, and then fills `known`. Both paths match events by position, under a storage id made
 * of turn id and index. For a changed event, `delete_observation` clears the old observation rows
 * before `put_event` writes the new state. A stored turn whose keys break that scheme is handed to
 * `write_raw_event_rows`.
 */
#include "workspace_brain/raw_event_sync.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/json_columns.hpp"
#include "workspace_brain/raw_event_conversion.hpp"
#include "workspace_brain/row_writers.hpp"

namespace workspace_brain {
namespace {

using platform::Json;
using platform::sqlite::Connection;
using platform::sqlite::Statement;

// The stored rows of one table for every event of a turn, and the kind of
// each column read ('T' text, 'I' integer), storage_id first.
struct StoredTable {
  ObservationTable table;
  // The column order has to agree with `kinds` and with the values `observation_rows` yields, as
  // the two are compared position by position.
  std::string_view select;
  // One letter for each selected column: "TTIT" for the paths table reads storage_id, relation and
  // path as text and ordinal as an integer.
  std::string_view kinds;
  std::string_view remove;
};

// The observations table stands first and its child tables after it, because `delete_observation`
// walks the array backwards to remove children before their parent.
constexpr StoredTable STORED_TABLES[] = {
    {ObservationTable::Observations,
     "SELECT storage_id, kind, source, summary, code, path, scope, query, purpose, mode, command, terminal_status, "
     "terminal_session_id, terminal_reason, terminal_intent, input_prompt, failure_path, failure_detail, "
     "resolution, planned_item_id, searched_files, match_count, file_count, block_count, exit_code, applied, "
     "unavailable, synthetic_proof, rejected, user_rejected, internal_only, model_visible, "
     "covered_by_workspace_tree, absorbed_into_workspace_tree, post_edit_state, "
     "chat_research_needs_more_research, terminal_repair_attempt FROM raw_event_observations "
     "WHERE storage_id IN (SELECT storage_id FROM raw_events WHERE turn_id = ?1)",
     "TTTTTTTTTTTTTTTTTTTTIIIIIIIIIIIIIIIII", "DELETE FROM raw_event_observations WHERE storage_id = ?"},
    {ObservationTable::Paths,
     "SELECT storage_id, relation, ordinal, path FROM raw_event_observation_paths "
     "WHERE storage_id IN (SELECT storage_id FROM raw_events WHERE turn_id = ?1)",
     "TTIT", "DELETE FROM raw_event_observation_paths WHERE storage_id = ?"},
    {ObservationTable::Files,
     "SELECT storage_id, relation, ordinal, path, block_id, operation, mode, status, start_line, end_line, "
     "content_hash, content_chars, replacement_chars, old_content_chars, old_content, new_content, disk_diff "
     "FROM raw_event_observation_files WHERE storage_id IN (SELECT storage_id FROM raw_events WHERE turn_id = ?1)",
     "TTITTTTTIITIIITTT", "DELETE FROM raw_event_observation_files WHERE storage_id = ?"},
    {ObservationTable::Blocks,
     "SELECT storage_id, relation, ordinal, block_id, path, lane, kind, name, block_role, start_line, end_line, "
     "total_lines, complete_file, edit_mode, content FROM raw_event_observation_blocks "
     "WHERE storage_id IN (SELECT storage_id FROM raw_events WHERE turn_id = ?1)",
     "TTITTTTTTIIIITT", "DELETE FROM raw_event_observation_blocks WHERE storage_id = ?"},
    {ObservationTable::Sources,
     "SELECT storage_id, ordinal, title, url FROM raw_event_observation_sources "
     "WHERE storage_id IN (SELECT storage_id FROM raw_events WHERE turn_id = ?1)",
     "TITT", "DELETE FROM raw_event_observation_sources WHERE storage_id = ?"},
    {ObservationTable::Entries,
     "SELECT storage_id, relation, ordinal, path, kind, line_count FROM raw_event_observation_entries "
     "WHERE storage_id IN (SELECT storage_id FROM raw_events WHERE turn_id = ?1)",
     "TTITTI", "DELETE FROM raw_event_observation_entries WHERE storage_id = ?"},
};

constexpr std::string_view SELECT_EVENTS_SQL =
    "SELECT storage_id, id, thread_id, turn_id, event_index, type, role, tool_call_id, name, status, content, "
    "args_json, result, error, metadata_json, images_json, created_at FROM raw_events WHERE turn_id = ?1 "
    "ORDER BY event_index";
// The fifth letter, I, is event_index; as storage_id is left out of the value vector, that column
// ends up at `values[3]`, where `sync_stored_rows` looks for it.
constexpr std::string_view EVENT_KINDS = "TTTTITTTTTTTTTTTT";
constexpr std::string_view DELETE_EVENT_SQL = "DELETE FROM raw_events WHERE storage_id = ?";

// Reads columns 1.. of the row; false when one is not of its kind.
bool stored_values(const Statement& row, std::string_view kinds, std::vector<SqlValue>& values) {
  // The caller may hand in a vector that was moved from, so it is emptied before reuse. On a false
  // return it holds just the columns read so far.
  values.clear();
  values.reserve(kinds.size() - 1);
  for (std::size_t column = 1; column < kinds.size(); ++column) {
    auto value = stored_sql_value(row, static_cast<int>(column), kinds[column]);
    if (!value) return false;
    values.push_back(std::move(*value));
  }
  return true;
}

// One raw_events row. When `readable` is false, `values` stops short at the column that failed, so
// the flag has to be tested before indexing.
struct StoredEvent {
  std::string storage_id;
  std::vector<SqlValue> values;
  bool readable = true;
};

// The rows of the six observation tables under one storage id, together. One row that cannot be
// decoded clears `readable`, and that row is missing from `rows`.
struct StoredObservation {
  ObservationRows rows;
  bool readable = true;
};

// Groups rows by table and then orders them by their values, which gives two equal sets of rows
// the same sequence whatever order they were produced or read in.
bool row_less(const ObservationRow& a, const ObservationRow& b) {
  if (a.table != b.table) return a.table < b.table;
  return a.values < b.values;
}

// `stored` rows are sorted already (`read_stored_observations`).
bool same_observation(ObservationRows wanted, const StoredObservation* stored) {
  if (stored == nullptr) return wanted.empty();
  if (!stored->readable || wanted.size() != stored->rows.size()) return false;
  // `wanted` was taken by value, so sorting it leaves the caller's rows in the order in which they
  // are to be written.
  std::sort(wanted.begin(), wanted.end(), row_less);
  return wanted == stored->rows;
}

platform::Result<std::vector<StoredEvent>> read_stored_events(platform::sqlite::StatementCache& statements,
                                                              std::string_view turn_id) {
  auto statement = statements.query(SELECT_EVENTS_SQL, turn_id);
  if (!statement) return platform::fail(error_string(statement.error()));
  std::vector<StoredEvent> events;
  auto walked = (*statement)->for_each_row([&](const Statement& row) -> platform::sqlite::DbResult<void> {
    auto storage_id = row.column_text(0);
    if (!storage_id) return std::unexpected(std::move(storage_id.error()));
    StoredEvent event{std::move(*storage_id), {}, true};
    event.readable = stored_values(row, EVENT_KINDS, event.values);
    events.push_back(std::move(event));
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  return events;
}

// Makes one query per table for the whole turn and gathers the rows by storage id, so an event
// without observation rows has no entry in the map.
platform::Result<std::unordered_map<std::string, StoredObservation>> read_stored_observations(
    platform::sqlite::StatementCache& statements, std::string_view turn_id) {
  std::unordered_map<std::string, StoredObservation> stored;
  for (const auto& table : STORED_TABLES) {
    auto statement = statements.query(table.select, turn_id);
    if (!statement) return platform::fail(error_string(statement.error()));
    std::vector<SqlValue> values;
    auto walked = (*statement)->for_each_row([&](const Statement& row) -> platform::sqlite::DbResult<void> {
      auto storage_id = row.column_text(0);
      if (!storage_id) return std::unexpected(std::move(storage_id.error()));
      auto& observation = stored[*storage_id];
      if (stored_values(row, table.kinds, values)) {
        observation.rows.push_back({table.table, std::move(values)});
      } else {
        observation.readable = false;
      }
      return {};
    });
    if (!walked) return platform::fail(error_string(walked.error()));
  }
  for (auto& [storage_id, observation] : stored) std::sort(observation.rows.begin(), observation.rows.end(), row_less);
  return stored;
}

platform::Result<void> run_with_id(platform::sqlite::StatementCache& statements, std::string_view sql,
                                   std::string_view storage_id) {
  return db(statements.execute(sql, storage_id));
}

// Every observation row under the storage id goes; only the tables known to
// hold some are asked, unless what is stored could not be read.
platform::Result<void> delete_observation(platform::sqlite::StatementCache& statements, std::string_view storage_id,
                                          const StoredObservation* stored) {
  if (stored == nullptr) return {};
  // Children first, the observation row last, as the full rewrite does.
  for (auto it = std::rbegin(STORED_TABLES); it != std::rend(STORED_TABLES); ++it) {
    // With unreadable rows the list is incomplete and cannot tell which tables are empty, so the
    // delete then goes to each of them.
    const bool holds = !stored->readable || std::any_of(stored->rows.begin(), stored->rows.end(),
                                                        [&](const ObservationRow& row) { return row.table == it->table; });
    if (holds) VV_TRY(run_with_id(statements, it->remove, storage_id));
  }
  return {};
}

}  // namespace

// The sixteen values follow the column order of `SELECT_EVENTS_SQL` and of ?2 to ?17 in
// `PUT_RAW_EVENT_SQL`, so one vector serves both for comparing with stored rows and for binding. A
// change of order has to be made in all three places.
std::vector<SqlValue> raw_event_values(std::string_view thread_id, std::string_view turn_id, std::int64_t index,
                                       const Json& event) {
  // The stamp only ever changes the metadata of the stored row, so it is
  // applied to a copy of the metadata rather than of the whole event.
  Json face = Json::object();
  // The copy matters for metadata that is empty or not an object: the stamp leaves it alone unless
  // there is a label or wire kind to add, and it is stored as it came.
  if (const Json* metadata = platform::find_member(event, "metadata")) face["metadata"] = *metadata;
  stamp_durable_paint_face(event, face);
  // An event without an id gets one from its position: turn "t1" and index 3 give "t1:raw:3",
  // which differs from its storage id "t1:3".
  return {sql_value(string_field(event, "id").value_or(std::string(turn_id) + ":raw:" + std::to_string(index))),
          std::string(thread_id),
          std::string(turn_id),
          index,
          sql_value(string_field(event, "type").value_or("message")),
          sql_value(string_field(event, "role")),
          sql_value(string_field(event, "toolCallId")),
          sql_value(string_field(event, "name")),
          sql_value(string_field(event, "status")),
          sql_value(string_field(event, "content")),
          sql_value(nullable_json_string(platform::find_member(event, "args"))),
          sql_value(string_field(event, "result")),
          sql_value(string_field(event, "error")),
          sql_value(nullable_json_string(platform::find_member(face, "metadata"))),
          sql_value(nullable_json_string(platform::find_member(event, "images"))),
          sql_value(string_field(event, "createdAt"))};
}

namespace {

// Writes the event row before its observation rows. The upsert leaves old observation rows in
// place, so a caller replacing an event runs `delete_observation` first.
platform::Result<void> put_event(platform::sqlite::StatementCache& statements, const std::string& storage_id,
                                 const std::vector<SqlValue>& values, const ObservationRows& observation) {
  auto put = statements.get(PUT_RAW_EVENT_SQL);
  if (!put) return platform::fail(error_string(put.error()));
  // An answer's row can be megabytes: bound in place, not copied.
  auto ran = bind_row(**put, storage_id, values, true);
  if (ran) ran = (*put)->for_each_row([](const Statement&) {});
  (*put)->release_bindings();
  // The error is looked at after the bindings are released, because the cached statement outlives
  // `values` and must not keep pointing into it, even on failure.
  VV_TRY(db(std::move(ran)));
  return write_observation_rows(statements, storage_id, observation);
}

// Rebuilds from JSON what a read of the observation tables would return, sorted as
// `same_observation` expects, so the known path can decide without a query.
StoredObservation known_observation(const Json& event) {
  StoredObservation stored{observation_rows(platform::find_member(event, "observation")), true};
  std::sort(stored.rows.begin(), stored.rows.end(), row_less);
  return stored;
}

// `known` are the events the stored rows were written from, so what is
// stored for an event is what converting its known self gives.
platform::Result<void> sync_known_rows(platform::sqlite::StatementCache& statements, std::string_view thread_id,
                                       std::string_view turn_id, const Json* raw_events, std::vector<Json>& known,
                                       std::size_t unchanged) {
  std::size_t count = 0;
  if (raw_events != nullptr && raw_events->is_array()) {
    // The vouched events are not even walked.
    count = std::min({unchanged, known.size(), raw_events->size()});
    // With `unchanged` 5, five known events and six given, `count` starts at 5 and just the last
    // event is visited. Taking the minimum keeps the starting iterator inside the array, however
    // many events the caller vouches for.
    for (auto it = raw_events->begin() + static_cast<std::ptrdiff_t>(count); it != raw_events->end(); ++it) {
      const Json& event = *it;
      const std::size_t i = count++;
      const bool had = i < known.size();
      if (had && known[i] == event) continue;
      const std::string storage_id = std::string(turn_id) + ":" + std::to_string(i);
      const auto index = static_cast<std::int64_t>(i);
      auto values = raw_event_values(thread_id, turn_id, index, event);
      auto observation = observation_rows(platform::find_member(event, "observation"));
      if (had) {
        const StoredObservation old_observation = known_observation(known[i]);
        // Different JSON may still give the same rows, for instance when just `displayResult`
        // changed, which has no column here; then nothing is written.
        if (raw_event_values(thread_id, turn_id, index, known[i]) != values ||
            !same_observation(observation, &old_observation)) {
          VV_TRY(delete_observation(statements, storage_id,
                                    old_observation.rows.empty() ? nullptr : &old_observation));
          VV_TRY(put_event(statements, storage_id, values, observation));
        }
        // `known` is updated as the loop goes, also where the rows came out equal. After a failure
        // midway it can therefore match neither the old nor the new state.
        known[i] = event;
      } else {
        VV_TRY(put_event(statements, storage_id, values, observation));
        // Here `i` equals `known.size()`, so appending keeps position and index the same.
        known.push_back(event);
      }
    }
  }
  // Known events past the end of the new array are removed. A null or non-array `raw_events`
  // leaves `count` at 0, so the whole turn goes.
  for (std::size_t i = count; i < known.size(); ++i) {
    const std::string storage_id = std::string(turn_id) + ":" + std::to_string(i);
    const StoredObservation old_observation = known_observation(known[i]);
    VV_TRY(delete_observation(statements, storage_id, old_observation.rows.empty() ? nullptr : &old_observation));
    VV_TRY(run_with_id(statements, DELETE_EVENT_SQL, storage_id));
  }
  known.resize(std::min(count, known.size()));
  return {};
}

platform::Result<void> sync_stored_rows(platform::sqlite::StatementCache& statements, std::string_view thread_id,
                                        std::string_view turn_id, const Json* raw_events) {
  Connection& connection = statements.connection();
  auto stored = read_stored_events(statements, turn_id);
  if (!stored) return platform::fail(stored.error());

  // Events are matched by position; rows whose keys do not follow the
  // writer's scheme came from elsewhere, and the turn is written afresh.
  for (std::size_t i = 0; i < stored->size(); ++i) {
    const auto& event = (*stored)[i];
    const std::string expected = std::string(turn_id) + ":" + std::to_string(i);
    // `readable` is tested first, as a partly read row may have fewer than four values. In turn
    // "t1" the third row needs the storage id "t1:2" and event_index 2; after a gap, as in 0, 1,
    // 3, the check fails and the turn is rewritten.
    const bool indexed = event.readable && std::get_if<std::int64_t>(&event.values[3]) != nullptr &&
                         std::get<std::int64_t>(event.values[3]) == static_cast<std::int64_t>(i);
    if (event.storage_id != expected || !indexed) return write_raw_event_rows(connection, thread_id, turn_id, raw_events);
  }

  auto observations = read_stored_observations(statements, turn_id);
  if (!observations) return platform::fail(observations.error());
  const auto stored_observation = [&](const std::string& storage_id) -> const StoredObservation* {
    auto found = observations->find(storage_id);
    return found == observations->end() ? nullptr : &found->second;
  };

  std::size_t count = 0;
  if (raw_events != nullptr && raw_events->is_array()) {
    for (const auto& event : *raw_events) {
      const std::size_t i = count++;
      const std::string storage_id = std::string(turn_id) + ":" + std::to_string(i);
      auto values = raw_event_values(thread_id, turn_id, static_cast<std::int64_t>(i), event);
      auto observation = observation_rows(platform::find_member(event, "observation"));
      const StoredObservation* had = i < stored->size() ? stored_observation(storage_id) : nullptr;
      // Both the event row and its observation rows have to match; a difference in either rewrites
      // the two together.
      if (i < stored->size() && (*stored)[i].values == values && same_observation(observation, had)) continue;

      VV_TRY(delete_observation(statements, storage_id, had));
      VV_TRY(put_event(statements, storage_id, values, observation));
    }
  }
  for (std::size_t i = count; i < stored->size(); ++i) {
    const std::string& storage_id = (*stored)[i].storage_id;
    VV_TRY(delete_observation(statements, storage_id, stored_observation(storage_id)));
    VV_TRY(run_with_id(statements, DELETE_EVENT_SQL, storage_id));
  }
  return {};
}

}  // namespace

platform::Result<void> sync_raw_event_rows(platform::sqlite::StatementCache& statements, std::string_view thread_id,
                                           std::string_view turn_id, const Json* raw_events,
                                           std::optional<std::vector<Json>>& known, std::size_t unchanged) {
  if (known) return sync_known_rows(statements, thread_id, turn_id, raw_events, *known, unchanged);
  VV_TRY(sync_stored_rows(statements, thread_id, turn_id, raw_events));
  // Reached only when the sync succeeded, so a failed first sync leaves `known` without a value
  // and the next call reads the tables again. For a null or non-array input `known` becomes an
  // empty list, meaning that nothing is stored, whereas no value at all means that the stored
  // state is unknown.
  known.emplace();
  if (raw_events != nullptr && raw_events->is_array()) known->assign(raw_events->begin(), raw_events->end());
  return {};
}

}  // namespace workspace_brain
