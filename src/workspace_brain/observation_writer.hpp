#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "platform/sqlite/statement_cache.hpp"

namespace workspace_brain {

// One stored value: NULL, an integer or a text.
using SqlValue = std::variant<std::monostate, std::int64_t, std::string>;
// A missing text or number is stored as NULL.
SqlValue sql_value(std::optional<std::string> text);
SqlValue sql_value(std::optional<std::int64_t> number);
// A stored column read as its kind ('T' text, 'I' integer); nothing when it
// holds a value of another type, which no writer of ours leaves and which
// a reader comparing rows therefore counts as a difference.
std::optional<SqlValue> stored_sql_value(const platform::sqlite::Statement& row, int column, char kind);

enum class ObservationTable { Observations, Paths, Files, Blocks, Sources, Entries };

// One row the writer stores for an observation: its table and every column
// after storage_id, in the table's column order.
struct ObservationRow {
  ObservationTable table;
  std::vector<SqlValue> values;
  friend bool operator==(const ObservationRow&, const ObservationRow&) = default;
};
using ObservationRows = std::vector<ObservationRow>;

// Exactly the rows `write_raw_event_observation` stores for the value, in
// the order it stores them; none for anything but an object. Lets a writer
// tell whether what is stored already says the same.
ObservationRows observation_rows(const platform::Json* observation);
platform::Result<void> write_observation_rows(platform::sqlite::StatementCache& statements, std::string_view storage_id,
                                              const ObservationRows& rows);
// Binds storage_id to ?1 and the values to ?2.. in order. With
// `texts_unowned` the texts are not copied: `values` must then outlive every
// step until the statement's bindings are released.
platform::sqlite::DbResult<void> bind_row(platform::sqlite::Statement& statement, std::string_view storage_id,
                                          const std::vector<SqlValue>& values, bool texts_unowned = false);

// Stores a tool result's typed observation: one `raw_event_observations` row
// and its child lists. Runs on the caller's connection inside the caller's
// transaction; anything but an object writes nothing.
platform::Result<void> write_raw_event_observation(platform::sqlite::StatementCache& statements,
                                                   std::string_view storage_id, const platform::Json* observation);

}  // namespace workspace_brain
