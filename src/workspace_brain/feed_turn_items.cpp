#include "workspace_brain/feed_turn_items.hpp"

#include <utility>

#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/schema_checks.hpp"

namespace workspace_brain {
namespace {

using platform::sqlite::Connection;
using platform::sqlite::DbResult;
using platform::sqlite::Statement;

constexpr std::string_view FEED_TURN_ITEMS_META_KEY = "feedTurnItems";

// A turn's kept items go with the turn: deleting it (or the thread, through
// the cascade) or renaming it leaves no text nobody can show.
constexpr std::string_view TABLE_SQL = R"sql(
CREATE TABLE IF NOT EXISTS feed_turn_items (
  turn_id TEXT PRIMARY KEY,
  revision INTEGER NOT NULL,
  form INTEGER NOT NULL,
  items TEXT NOT NULL
);
CREATE TRIGGER IF NOT EXISTS feed_turn_items_turn_delete AFTER DELETE ON turns BEGIN
  DELETE FROM feed_turn_items WHERE turn_id = OLD.id;
END;
CREATE TRIGGER IF NOT EXISTS feed_turn_items_turn_rename AFTER UPDATE OF id ON turns WHEN NEW.id IS NOT OLD.id BEGIN
  DELETE FROM feed_turn_items WHERE turn_id = OLD.id;
END;
)sql";

// The thread's turns in the feed's order. A turn shares its index when
// another turn of the thread has it too. An index that is not an integer
// is read as 0, so such a turn's rows fall in with those of the turn before
// it at index 0, and a kept turn after that one would be written before
// them: a thread with such a turn keeps nothing. A turn's id, revision or
// kept items in another type than this program writes (another writer may
// leave one) make it a turn rendered as if nothing were kept, so that the
// plan reads no cell it cannot take.
constexpr std::string_view PLAN_SQL = R"sql(
SELECT t.rowid, t.id, t.revision,
       typeof(t.id) = 'text' AND typeof(t.revision) = 'integer' AND t.revision > 0
         AND (SELECT count(*) FROM turns u WHERE u.thread_id = ?1 AND u.turn_index = t.turn_index) = 1
         AND NOT EXISTS (SELECT 1 FROM turns u WHERE u.thread_id = ?1 AND typeof(u.turn_index) <> 'integer'),
       t.completed_at IS NOT NULL,
       k.revision IS t.revision AND k.form IS ?2 AND typeof(k.items) = 'text'
FROM turns t LEFT JOIN feed_turn_items k ON k.turn_id = t.id
WHERE t.thread_id = ?1
ORDER BY t.turn_index, t.rowid
)sql";

// The plan of a file without the kept items' table: every turn rendered,
// none kept.
constexpr std::string_view UNKEPT_PLAN_SQL =
    "SELECT rowid, NULL, NULL, 0, 0, 0 FROM turns WHERE thread_id = ?1 ORDER BY turn_index, rowid";

enum PlanColumn : int { PLAN_ROW, PLAN_ID, PLAN_REVISION, PLAN_STABLE, PLAN_FINISHED, PLAN_MATCHES };

constexpr std::string_view KEPT_ITEMS_SQL = "SELECT items FROM feed_turn_items WHERE turn_id = ?1";

// Kept only while the turn still has the revision the items were rendered
// from: a write between the load's read and this one changed the turn.
constexpr std::string_view KEEP_SQL =
    "INSERT OR REPLACE INTO feed_turn_items (turn_id, revision, form, items) SELECT ?1, ?2, ?3, ?4 "
    "WHERE (SELECT revision FROM turns WHERE id = ?1) = ?2";

bool feed_items_installed(Connection& connection) {
  auto marked = read_meta(connection, FEED_TURN_ITEMS_META_KEY);
  return marked && *marked && **marked == platform::Json(true);
}

DbResult<bool> planned_flag(const Statement& row, int column) {
  auto value = row.column_optional_int64(column);
  if (!value) return std::unexpected(std::move(value.error()));
  return value->value_or(0) != 0;
}

DbResult<void> keep_all(Connection& connection, std::span<const RenderedTurnItems> turns) {
  if (auto waited = connection.execute("PRAGMA busy_timeout = " + std::to_string(FEED_KEEP_BUSY_WAIT.count()));
      !waited) {
    return waited;
  }
  auto transaction = platform::sqlite::Transaction::begin(connection);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  platform::sqlite::StatementCache statements(connection);
  for (const RenderedTurnItems& turn : turns) {
    if (auto kept = statements.execute(KEEP_SQL, turn.turn_id, turn.revision, FEED_TURN_ITEMS_FORM, turn.items);
        !kept) {
      return kept;
    }
  }
  return transaction->commit();
}

// All or nothing: the transaction rolls back on any failure.
platform::Result<void> install_feed_turn_items(Connection& connection) {
  auto transaction = platform::sqlite::Transaction::begin(connection);
  if (!transaction) return platform::fail(error_string(transaction.error()));
  // Another connection may have done the work while this one waited.
  if (feed_items_installed(connection)) return {};
  VV_TRY(db(connection.execute(TABLE_SQL)));
  VV_TRY(write_meta(connection, FEED_TURN_ITEMS_META_KEY, platform::Json(true)));
  return db(transaction->commit());
}

}  // namespace

platform::Result<void> install_feed_turn_items_once(Connection& connection) {
  if (feed_items_installed(connection)) return {};
  // A file this connection cannot write to (read-only, or held by a writer
  // past the busy time-out) is opened without the table, as before there
  // were kept items: its loads render every turn, and a later open adds it.
  (void)install_feed_turn_items(connection);
  return {};
}

DbResult<std::vector<PlannedFeedTurn>> plan_feed_turns(Connection& connection, std::string_view thread_id) {
  auto installed = connection.table_exists("feed_turn_items");
  if (!installed) return std::unexpected(std::move(installed.error()));
  auto statement = *installed ? connection.query(PLAN_SQL, thread_id, FEED_TURN_ITEMS_FORM)
                              : connection.query(UNKEPT_PLAN_SQL, thread_id);
  if (!statement) return std::unexpected(std::move(statement.error()));
  std::vector<PlannedFeedTurn> turns;
  auto walked = statement->for_each_row([&](const Statement& row) -> DbResult<void> {
    PlannedFeedTurn& turn = turns.emplace_back();
    auto rowid = row.column_int64(PLAN_ROW);
    if (!rowid) return std::unexpected(std::move(rowid.error()));
    turn.row = *rowid;
    auto stable = planned_flag(row, PLAN_STABLE);
    if (!stable) return std::unexpected(std::move(stable.error()));
    if (!*stable) return {};
    auto id = row.column_text(PLAN_ID);
    if (!id) return std::unexpected(std::move(id.error()));
    turn.id = std::move(*id);
    auto revision = row.column_int64(PLAN_REVISION);
    if (!revision) return std::unexpected(std::move(revision.error()));
    turn.revision = *revision;
    auto finished = planned_flag(row, PLAN_FINISHED);
    if (!finished) return std::unexpected(std::move(finished.error()));
    auto matches = planned_flag(row, PLAN_MATCHES);
    if (!matches) return std::unexpected(std::move(matches.error()));
    turn.kept = *matches;
    turn.keepable = *finished && !turn.kept;
    return {};
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  return turns;
}

DbResult<void> KeptFeedItems::append(const PlannedFeedTurn& turn, std::string& feed) {
  auto queried = statements_.query(KEPT_ITEMS_SQL, std::string_view(turn.id));
  if (!queried) return std::unexpected(std::move(queried.error()));
  Statement& statement = **queried;
  auto row = statement.step();
  if (!row) return std::unexpected(std::move(row.error()));
  // The plan read the row in this snapshot.
  if (*row) {
    auto items = statement.column_optional_text_view(0);
    if (!items) return std::unexpected(std::move(items.error()));
    if (*items && !(*items)->empty()) {
      if (feed.size() > 1) feed += ',';
      feed += **items;
    }
  }
  statement.reset();
  return {};
}

void keep_rendered_turn_items(Connection& connection, std::span<const RenderedTurnItems> turns) {
  if (turns.empty()) return;
  // A failed keep leaves the kept items as they were (the transaction rolls
  // back), and the next load renders these turns again.
  (void)keep_all(connection, turns);
}

}  // namespace workspace_brain
