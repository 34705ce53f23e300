#include "workspace_brain/turn_revisions.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/schema_checks.hpp"

namespace workspace_brain {
namespace {

using platform::sqlite::Connection;

constexpr std::string_view TURN_REVISIONS_META_KEY = "turnRevisions";
// Marks the triggers for events a REPLACE drops, added after the first ones.
constexpr std::string_view REPLACED_EVENTS_META_KEY = "turnRevisionsOfReplacedEvents";
// Marks the index that finds a thread's turns written since a clock value.
constexpr std::string_view REVISION_INDEX_META_KEY = "turnRevisionIndex";
constexpr std::string_view REVISION_INDEX_SQL =
    "CREATE INDEX IF NOT EXISTS idx_turns_thread_revision ON turns(thread_id, revision);";

constexpr std::string_view CLOCK_SQL = R"sql(
CREATE TABLE IF NOT EXISTS turn_revision_clock (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  value INTEGER NOT NULL,
  epoch TEXT NOT NULL
);
INSERT OR IGNORE INTO turn_revision_clock (id, value, epoch) VALUES (1, 0, lower(hex(randomblob(16))));
)sql";

// The body that gives the turn selected by `turn_sql` the clock's next value.
std::string bump(std::string_view turn_sql) {
  return "UPDATE turn_revision_clock SET value = value + 1 WHERE id = 1; "
         "UPDATE turns SET revision = (SELECT value FROM turn_revision_clock WHERE id = 1) WHERE id = " +
         std::string(turn_sql) + ";";
}

std::string trigger(std::string_view name, std::string_view event, std::string_view table, std::string_view when,
                    const std::string& body) {
  std::string sql = "CREATE TRIGGER IF NOT EXISTS " + std::string(name) + " AFTER " + std::string(event) + " ON " +
                    std::string(table);
  if (!when.empty()) sql += " WHEN " + std::string(when);
  return sql + " BEGIN " + body + " END;\n";
}

// The tables whose rows hang off a raw event by its storage id.
constexpr std::array<std::string_view, 6> OBSERVATION_TABLES = {
    "raw_event_observations",       "raw_event_observation_paths",   "raw_event_observation_files",
    "raw_event_observation_blocks", "raw_event_observation_sources", "raw_event_observation_entries"};

std::string triggers_sql() {
  std::string sql;
  // The triggers' own write to `revision` must not count as a change; any
  // other write to the row does, whichever columns it names.
  sql += trigger("turns_revision_insert", "INSERT", "turns", "", bump("NEW.id"));
  sql += trigger("turns_revision_update", "UPDATE", "turns", "NEW.revision IS OLD.revision", bump("NEW.id"));
  sql += trigger("raw_events_revision_insert", "INSERT", "raw_events", "", bump("NEW.turn_id"));
  sql += trigger("raw_events_revision_update", "UPDATE", "raw_events", "",
                 bump("NEW.turn_id") + " " + bump("OLD.turn_id"));
  sql += trigger("raw_events_revision_delete", "DELETE", "raw_events", "", bump("OLD.turn_id"));
  for (std::string_view table : OBSERVATION_TABLES) {
    const auto turn_of = [](std::string_view row) {
      return "(SELECT turn_id FROM raw_events WHERE storage_id = " + std::string(row) + ".storage_id)";
    };
    const std::string name = std::string(table) + "_revision_";
    sql += trigger(name + "insert", "INSERT", table, "", bump(turn_of("NEW")));
    sql += trigger(name + "update", "UPDATE", table, "", bump(turn_of("NEW")) + " " + bump(turn_of("OLD")));
    sql += trigger(name + "delete", "DELETE", table, "", bump(turn_of("OLD")));
  }
  return sql;
}

// A REPLACE that drops an event to make room for a row of the same storage
// id deletes it without running the delete trigger (recursive triggers are
// off), so the turn that loses the event is moved before the row goes: an
// insert of a storage id that exists, and an update that gives an event
// another event's storage id.
constexpr std::string_view REPLACED_EVENT_TURN =
    "(SELECT turn_id FROM raw_events WHERE storage_id = NEW.storage_id)";

std::string replaced_event_triggers_sql() {
  const std::string exists = "EXISTS (SELECT 1 FROM raw_events WHERE storage_id = NEW.storage_id)";
  std::string sql;
  sql += "CREATE TRIGGER IF NOT EXISTS raw_events_revision_replaced_by_insert BEFORE INSERT ON raw_events WHEN " +
         exists + " BEGIN " + bump(REPLACED_EVENT_TURN) + " END;\n";
  sql += "CREATE TRIGGER IF NOT EXISTS raw_events_revision_replaced_by_update BEFORE UPDATE OF storage_id ON "
         "raw_events WHEN NEW.storage_id IS NOT OLD.storage_id AND " +
         exists + " BEGIN " + bump(REPLACED_EVENT_TURN) + " END;\n";
  return sql;
}

platform::Result<bool> has_revision_column(Connection& connection) {
  auto names = connection.column_names("turns");
  if (!names) return platform::fail(error_string(names.error()));
  return std::find(names->begin(), names->end(), "revision") != names->end();
}

bool marked(Connection& connection, std::string_view key) {
  auto value = read_meta(connection, key);
  return value && *value && **value == platform::Json(true);
}

bool installed(Connection& connection) { return marked(connection, TURN_REVISIONS_META_KEY); }

// A step added after the first ones, run once per file that lacks its mark.
platform::Result<void> install_later_step(Connection& connection, std::string_view key, const std::string& sql) {
  auto transaction = platform::sqlite::Transaction::begin(connection);
  if (!transaction) return platform::fail(error_string(transaction.error()));
  if (marked(connection, key)) return {};
  VV_TRY(db(connection.execute(sql)));
  VV_TRY(write_meta(connection, key, platform::Json(true)));
  return db(transaction->commit());
}

}  // namespace

platform::Result<void> install_turn_revisions_once(Connection& connection) {
  if (installed(connection)) {
    // A file this connection cannot write to keeps the triggers it has;
    // the next open that can write adds the rest.
    if (!marked(connection, REPLACED_EVENTS_META_KEY)) {
      (void)install_later_step(connection, REPLACED_EVENTS_META_KEY, replaced_event_triggers_sql());
    }
    if (!marked(connection, REVISION_INDEX_META_KEY)) {
      (void)install_later_step(connection, REVISION_INDEX_META_KEY, std::string(REVISION_INDEX_SQL));
    }
    return {};
  }
  auto transaction = platform::sqlite::Transaction::begin(connection);
  if (!transaction) return platform::fail(error_string(transaction.error()));
  // Another connection may have done the work while this one waited.
  if (installed(connection)) return {};
  if (!VV_TRY(has_revision_column(connection))) {
    VV_TRY(db(connection.execute("ALTER TABLE turns ADD COLUMN revision INTEGER NOT NULL DEFAULT 0")));
  }
  VV_TRY(db(connection.execute(CLOCK_SQL)));
  // Never destroyed, as the schema batch: a store still running on a
  // detached task while the process exits may open a file.
  static const std::string* const triggers = new std::string(triggers_sql());
  VV_TRY(db(connection.execute(*triggers)));
  VV_TRY(db(connection.execute(replaced_event_triggers_sql())));
  VV_TRY(db(connection.execute(REVISION_INDEX_SQL)));
  VV_TRY(write_meta(connection, TURN_REVISIONS_META_KEY, platform::Json(true)));
  VV_TRY(write_meta(connection, REPLACED_EVENTS_META_KEY, platform::Json(true)));
  VV_TRY(write_meta(connection, REVISION_INDEX_META_KEY, platform::Json(true)));
  return db(transaction->commit());
}

platform::Result<std::string> turn_revision_epoch(Connection& connection) {
  auto exists = connection.table_exists("turn_revision_clock");
  if (!exists) return platform::fail(error_string(exists.error()));
  if (!*exists) return std::string();
  auto statement = connection.query("SELECT epoch FROM turn_revision_clock WHERE id = 1");
  if (!statement) return platform::fail(error_string(statement.error()));
  auto row = statement->step();
  if (!row) return platform::fail(error_string(row.error()));
  if (!*row) return std::string();
  auto epoch = statement->column_text(0);
  if (!epoch) return platform::fail(error_string(epoch.error()));
  return std::move(*epoch);
}

platform::Result<std::optional<std::int64_t>> turn_revision_clock(Connection& connection) {
  auto exists = connection.table_exists("turn_revision_clock");
  if (!exists) return platform::fail(error_string(exists.error()));
  if (!*exists) return std::optional<std::int64_t>();
  auto statement = connection.query("SELECT value FROM turn_revision_clock WHERE id = 1");
  if (!statement) return platform::fail(error_string(statement.error()));
  auto row = statement->step();
  if (!row) return platform::fail(error_string(row.error()));
  if (!*row) return std::optional<std::int64_t>();
  auto value = statement->column_int64(0);
  if (!value) return platform::fail(error_string(value.error()));
  return std::optional<std::int64_t>(*value);
}

}  // namespace workspace_brain
