/*
 * Inspects and patches the shape of an open history database, and reads or writes its small stored
 * values: the JSON entries in `meta` and the map from tabs to threads. Each function works on the
 * caller's connection, begins no transaction of its own and returns at the first database failure,
 * turning the engine's error into the platform's result type on the way out. An absent row or
 * table is a normal answer where a function allows for it, kept apart from a failed read.
 */
#include "workspace_brain/schema_checks.hpp"

#include <algorithm>
#include <string>

#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/json_columns.hpp"

namespace workspace_brain {

platform::Result<bool> table_exists(Connection& connection, std::string_view name) {
  return db(connection.table_exists(name));
}

platform::Result<bool> view_exists(Connection& connection, std::string_view name) {
  // The name is compared as a bound value, so the match is case-sensitive, unlike SQLite's own
  // lookup of view names.
  auto statement = connection.query("SELECT COUNT(*) FROM sqlite_master WHERE type = 'view' AND name = ?", name);
  if (!statement) return platform::fail(error_string(statement.error()));
  // COUNT(*) without GROUP BY yields one row even when nothing matches, so only the step's error
  // needs a check, not whether a row came back.
  auto row = statement->step();
  if (!row) return platform::fail(error_string(row.error()));
  auto count = statement->column_int64(0);
  if (!count) return platform::fail(error_string(count.error()));
  return *count > 0;
}

platform::Result<void> ensure_column(Connection& connection, SqlName table, SqlName column) {
  auto names = connection.column_names(table.text());
  if (!names) return platform::fail(error_string(names.error()));
  // An existing column ends the call with success, which makes it harmless to repeat on each
  // start. SQLite treats column names as equal regardless of case, so pass the spelling used in
  // the table: looking for "Model" beside "model" would miss here and then fail in the ALTER as a
  // duplicate.
  if (std::find(names->begin(), names->end(), column.text()) != names->end()) return {};
  // Identifiers cannot be bound as parameters, so they are spliced in, and `SqlName` limits them
  // to literals of letters, digits and underscores. For "turns" and "cloud_run_id" this gives
  // ALTER TABLE turns ADD COLUMN cloud_run_id TEXT. Rows already stored read NULL in the new
  // column.
  const std::string sql =
      "ALTER TABLE " + std::string(table.text()) + " ADD COLUMN " + std::string(column.text()) + " TEXT";
  return db(connection.execute(sql));
}

platform::Result<std::optional<platform::Json>> read_meta(Connection& connection, std::string_view key) {
  auto statement = connection.query("SELECT value_json FROM meta WHERE key = ?", key);
  if (!statement) return platform::fail(error_string(statement.error()));
  auto row = statement->step();
  if (!row) return platform::fail(error_string(row.error()));
  // No row for the key is a success with an empty optional; callers must check the result first
  // and the optional second.
  if (!*row) return std::optional<platform::Json>{};
  auto text = statement->column_text(0);
  if (!text) return platform::fail(error_string(text.error()));
  return json_column(std::move(*text));
}

platform::Result<void> write_meta(Connection& connection, std::string_view key, const platform::Json& value) {
  // `key` is the primary key of `meta`, so a second write for the same key replaces the first
  // value instead of failing or adding a row.
  return db(connection.execute("INSERT OR REPLACE INTO meta (key, value_json) VALUES (?, ?)", key,
                               json_string(value)));
}

platform::Result<platform::Json> read_json_map(Connection& connection) {
  auto exists = table_exists(connection, "tab_thread_map");
  if (!exists) return platform::fail(exists.error());
  // Starts as an object rather than a null value, so a missing or empty table still gives callers
  // {}.
  platform::Json map = platform::Json::object();
  // Checked before the SELECT is prepared, because preparing a query against a missing table is an
  // error in SQLite.
  if (!*exists) return map;
  auto statement = connection.prepare("SELECT scope, thread_id FROM tab_thread_map");
  if (!statement) return platform::fail(error_string(statement.error()));
  // The callback reports a failed column read in the engine's own error type, and it is converted
  // once, after the walk. A partly filled map is never returned: a failure yields the error alone.
  auto walked = statement->for_each_row([&](const platform::sqlite::Statement& row) -> platform::sqlite::DbResult<void> {
    auto scope = row.column_text(0);
    if (!scope) return std::unexpected(std::move(scope.error()));
    auto thread_id = row.column_text(1);
    if (!thread_id) return std::unexpected(std::move(thread_id.error()));
    // A row with scope "a" and thread id "t1" becomes {"a": "t1"}.
    map[*scope] = *thread_id;
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  return map;
}

}  // namespace workspace_brain
