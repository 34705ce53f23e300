/*
 * Logs in the database which paths changed, by triggers on two tables, so the code that writes
 * those tables does nothing for it. After ensure_file_change_log, each row inserted, updated or
 * deleted there moves its path to a new highest generation, within the same transaction as the
 * write. A reader takes a starting point from latest_file_change and passes it to
 * file_changes_since, then goes on from the latest that call returned.
 */
#include "code_index/concern/file_changes.hpp"

#include <array>
#include <string_view>

namespace code_index::concern {

namespace {

using platform::sqlite::to_result;

// AUTOINCREMENT, so that a generation is never given out twice: a reader
// that has seen generation g must find every later change above g, even
// after the row holding the highest one was replaced.
constexpr std::string_view LOG_TABLE_SQL =
    "CREATE TABLE IF NOT EXISTS workspace_file_changes (\n"
    "  generation INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  path TEXT NOT NULL UNIQUE\n"
    ")";

// Moving the path's row to the newest generation keeps one row per path ever
// changed rather than one per write. A delete and an insert rather than a
// replace: the statement that fires a trigger imposes its own conflict
// handling on the trigger's.
#define VV_LOG_PATH(PATH) \
  "DELETE FROM workspace_file_changes WHERE path = " PATH "; INSERT INTO workspace_file_changes (path) VALUES (" PATH ");"
// For an update that changes the path: the old one is logged too, after the new one. When both are
// equal, neither statement touches a row, so the path is logged once.
#define VV_LOG_OLD_PATH_IF_MOVED(OLD, NEW)                                                              \
  "DELETE FROM workspace_file_changes WHERE path = " OLD " AND " OLD " IS NOT " NEW                  \
  "; INSERT INTO workspace_file_changes (path) SELECT " OLD " WHERE " OLD " IS NOT " NEW ";"

// Must match the triggers in TRIGGERS_SQL: dropping goes by these names and the presence check by
// their number.
constexpr std::array<std::string_view, 6> TRIGGER_NAMES = {
    "workspace_file_concern_logged_insert", "workspace_file_concern_logged_update",
    "workspace_file_concern_logged_delete", "workspace_source_files_logged_insert",
    "workspace_source_files_logged_update", "workspace_source_files_logged_delete",
};

// A trigger already there under the same name is kept whatever its body, so a changed body takes
// effect only after drop_file_change_triggers. Both tables share one log row per path: a file
// written to both is listed once, at the later generation.
constexpr std::string_view TRIGGERS_SQL =
    "CREATE TRIGGER IF NOT EXISTS workspace_file_concern_logged_insert AFTER INSERT ON workspace_file_concern\n"
    "BEGIN " VV_LOG_PATH("NEW.file_path") " END;\n"
    "CREATE TRIGGER IF NOT EXISTS workspace_file_concern_logged_update AFTER UPDATE ON workspace_file_concern\n"
    "BEGIN " VV_LOG_PATH("NEW.file_path") VV_LOG_OLD_PATH_IF_MOVED("OLD.file_path", "NEW.file_path") " END;\n"
    "CREATE TRIGGER IF NOT EXISTS workspace_file_concern_logged_delete AFTER DELETE ON workspace_file_concern\n"
    "BEGIN " VV_LOG_PATH("OLD.file_path") " END;\n"
    "CREATE TRIGGER IF NOT EXISTS workspace_source_files_logged_insert AFTER INSERT ON workspace_source_files\n"
    "BEGIN " VV_LOG_PATH("NEW.path") " END;\n"
    "CREATE TRIGGER IF NOT EXISTS workspace_source_files_logged_update AFTER UPDATE ON workspace_source_files\n"
    "BEGIN " VV_LOG_PATH("NEW.path") VV_LOG_OLD_PATH_IF_MOVED("OLD.path", "NEW.path") " END;\n"
    "CREATE TRIGGER IF NOT EXISTS workspace_source_files_logged_delete AFTER DELETE ON workspace_source_files\n"
    "BEGIN " VV_LOG_PATH("OLD.path") " END;";

#undef VV_LOG_PATH
#undef VV_LOG_OLD_PATH_IF_MOVED

}  // namespace

// The log table comes first, as a trigger that fired without it would fail the write that fired
// it. The two watched tables must exist by now, since SQLite refuses a trigger on a missing table.
platform::Result<void> ensure_file_change_log(platform::sqlite::Connection& connection) {
  VV_TRY(to_result(connection.execute(LOG_TABLE_SQL)));
  return to_result(connection.execute(TRIGGERS_SQL));
}

// True only for the table and all six triggers, 6 + 1 = 7; with one trigger gone the count is 6
// and the answer false. The underscores are escaped because LIKE takes a bare one for any
// character.
platform::Result<bool> file_change_log_present(platform::sqlite::Connection& connection) {
  auto statement = VV_TRY(to_result(connection.prepare(
      "SELECT COUNT(*) FROM sqlite_master WHERE (type = 'table' AND name = 'workspace_file_changes') OR "
      "(type = 'trigger' AND name LIKE 'workspace\\_%\\_logged\\_%' ESCAPE '\\')")));
  auto row = VV_TRY(to_result(statement.step()));
  if (!row) return false;
  const auto count = VV_TRY(to_result(statement.column_int64(0)));
  return count == static_cast<std::int64_t>(TRIGGER_NAMES.size() + 1);
}

// The log table and its generations stay; writes made until the triggers are created again go
// unlogged.
platform::Result<void> drop_file_change_triggers(platform::sqlite::Connection& connection) {
  for (std::string_view name : TRIGGER_NAMES) {
    VV_TRY(to_result(connection.execute("DROP TRIGGER IF EXISTS " + std::string(name))));
  }
  return {};
}

platform::Result<std::optional<std::int64_t>> latest_file_change(platform::sqlite::Connection& connection) {
  // An empty log gives 0, which lies below the first generation SQLite hands out (1), so a reader
  // starting there misses nothing logged later.
  auto statement = connection.kept_query("SELECT COALESCE(MAX(generation), 0) FROM workspace_file_changes");
  if (!statement) return std::optional<std::int64_t>{};
  auto row = VV_TRY(to_result((*statement)->step()));
  if (!row) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>(VV_TRY(to_result((*statement)->column_int64(0))));
}

platform::Result<std::optional<FileChanges>> file_changes_since(platform::sqlite::Connection& connection,
                                                                std::int64_t generation, std::size_t limit) {
  // Asks for one row above the limit to tell a full answer from a cut one: with a limit of 100,
  // 100 rows are returned, while 101 give an empty optional rather than a partial list.
  auto statement = connection.kept_query(
      "SELECT generation, path FROM workspace_file_changes WHERE generation > ?1 ORDER BY generation LIMIT ?2",
      generation, static_cast<std::int64_t>(limit) + 1);
  if (!statement) return std::optional<FileChanges>{};
  FileChanges changes;
  // Stays at the caller's generation when nothing changed; otherwise the ascending order leaves
  // the highest one here.
  changes.latest = generation;
  VV_TRY(to_result((*statement)->for_each_row([&](const platform::sqlite::Statement& row) -> platform::sqlite::DbResult<void> {
    auto at = row.column_int64(0);
    if (!at) return std::unexpected(std::move(at.error()));
    auto path = row.column_text(1);
    if (!path) return std::unexpected(std::move(path.error()));
    changes.latest = *at;
    changes.paths.push_back(std::move(*path));
    return {};
  })));
  if (changes.paths.size() > limit) return std::optional<FileChanges>{};
  return std::optional<FileChanges>(std::move(changes));
}

}  // namespace code_index::concern
