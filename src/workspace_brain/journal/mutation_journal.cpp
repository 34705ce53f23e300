/*
 * Keeps a journal in SQLite of what each edit did to its files, so that the edit can be found
 * again and undone. record_mutation stores the mutation, its files and their text before and
 * after, as snapshots named by hash; latest_mutation rebuilds the newest applied one as JSON, and
 * mark_rolled_back changes its status so that the next search passes it by. These open the
 * database themselves, while delete_mutations_for_threads_conn works on the caller's connection.
 * Changes are followed by a collection of snapshots that no file row uses any more.
 */
#include "workspace_brain/journal/mutation_journal.hpp"

#include <cstdio>

#include "platform/hashes/hashes.hpp"
#include "platform/text/trim.hpp"
#include "platform/time/time.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_files/writes/kept_originals.hpp"

namespace workspace_brain::journal {
namespace {

using platform::Json;
using platform::sqlite::Connection;
using platform::sqlite::Statement;

// These stand in for members that are absent, blank or not strings. The status matters most:
// latest_mutation finds only "applied" rows, and only those hold on to their kept copies, so a
// mutation recorded without a status counts as standing.
constexpr std::string_view DEFAULT_TOOL_NAME = "workspace_mutation";
constexpr std::string_view DEFAULT_STATUS = "applied";
constexpr std::string_view DEFAULT_OPERATION = "modify";

// Whole-second ordering would let an undo pick the older of two edits made in
// the same second, so mutations are ordered by their time to the millisecond
// and then by the order they were recorded in (REPLACE gives a re-recorded
// mutation a new rowid, so it counts as recorded last). A time SQLite cannot
// read gives NULL and sorts after every readable one.
constexpr std::string_view NEWEST_FIRST = " ORDER BY julianday(m.created_at) DESC, m.rowid DESC LIMIT 1";

// An undo record is journalled but is not a change that undo reverses.
const std::string NOT_AN_UNDO = " AND m.tool_name <> '" + std::string(UNDO_TOOL_NAME) + "'";

// row_to_mutation reads these columns by position, so this order and its column numbers have to
// change together.
constexpr std::string_view MUTATION_COLUMNS =
    "m.id, m.thread_id, m.turn_id, m.tool_name, m.status, m.created_at, m.summary_json";

std::string now_text() { return platform::time::format_rfc3339_utc_ns(platform::time::now_ns()); }

// Turns a database error into the text error this journal returns, so that VV_TRY and early
// returns deal with one error type. Callbacks that walk rows still return DbResult, and their
// error is turned into text after the walk.
template <class T>
platform::Result<T> checked(platform::sqlite::DbResult<T> result) {
  if (!result) return platform::fail(error_string(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// A text member, trimmed; absent, not a string or blank all read as none.
std::optional<std::string> text_member(const Json& object, std::string_view key) {
  auto value = platform::get_string(object, key);
  if (!value) return std::nullopt;
  auto trimmed = platform::text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Unlike text_member this does not trim, because blanks at either end are part of a file's text.
// An absent member reads as empty, so a newly created file can simply leave out its text before.
std::string content_member(const Json& object, std::string_view key) {
  return platform::get_string(object, key).value_or("");
}

// The compact JSON of a member that is present (null included), else none.
std::optional<std::string> json_member(const Json& object, std::string_view key) {
  const Json* value = platform::find_member(object, key);
  if (value == nullptr) return std::nullopt;
  return platform::dump_compact(*value);
}

// An absent summary is stored as an empty object, while one that is present but null is stored as
// null.
std::string json_string(const Json* value) { return value ? platform::dump_compact(*value) : "{}"; }

// Declared ahead because collect_after_commit needs it here and its definition stands at the end
// of the file.
platform::Result<void> gc_orphan_snapshots(Connection& connection);

// Orphan collection runs after the change is committed; its failure leaves
// some unused text behind, which the next collection removes, and must not
// make the caller believe the change itself was lost.
// The copies a write kept for Undo of files that held no text sit beside
// the journal. One that no standing change names any more, and that is old
// enough that the change naming it has long been recorded, goes; so does
// the temporary file of a copy a killed program never finished.
void sweep_kept_originals(Connection& connection, const std::filesystem::path& database) {
  namespace stdfs = std::filesystem;
  const stdfs::path folder = database.parent_path() / workspace_files::writes::KEPT_ORIGINALS_FOLDER;
  std::error_code error;
  if (!stdfs::is_directory(folder, error)) return;
  // One statement serves the whole folder. The join on status means a rolled back mutation no
  // longer holds its copy, though its file rows are still there. If the statement cannot be
  // prepared nothing is removed, since no file could be checked.
  auto named = connection.prepare(
      "SELECT 1 FROM workspace_mutation_files f JOIN workspace_mutations m ON m.id = f.mutation_id "
      "WHERE f.before_kept = ?1 AND m.status = 'applied' LIMIT 1");
  if (!named) return;
  const auto cutoff = stdfs::file_time_type::clock::now() - workspace_files::writes::KEPT_ORIGINAL_UNNAMED_AGE;
  for (stdfs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code stat_error;
    // A file whose kind or age cannot be read is left alone. On failure last_write_time gives the
    // earliest possible time, which would pass as old enough, so stat_error has to be tested after
    // it.
    if (!it->is_regular_file(stat_error) || it->last_write_time(stat_error) > cutoff || stat_error) continue;
    std::string id = name;
    const bool unfinished = name.starts_with(".") && name.ends_with(".tmp");
    // Takes off the leading dot and the ".tmp" ending, five characters together: ".abc.tmp" is 8
    // long, so substr(1, 3) gives "abc".
    if (unfinished) id = name.substr(1, name.size() - 5);
    // A file whose name does not have the form of a kept copy's id was not put here by a write, so
    // it stays whatever its age.
    if (!workspace_files::writes::is_kept_original_id(id)) continue;
    if (!unfinished) {
      named->reset();
      if (!named->bind_all(id)) continue;
      auto row = named->step();
      // A failed query and a found row both keep the file; only a query that ran and found nothing
      // lets it go. Unfinished files skip the query and are judged by age and name alone.
      if (!row || *row) continue;
    }
    stdfs::remove(it->path(), stat_error);
  }
}

// Call this only once the change is committed. A failed snapshot collection is reported on stderr,
// with "after" saying which change it followed, and the sweep of kept copies runs either way.
void collect_after_commit(Connection& connection, std::string_view after,
                          const std::filesystem::path& database) {
  if (auto collected = gc_orphan_snapshots(connection); !collected) {
    std::fprintf(stderr, "[desktop] snapshot clean-up after %.*s failed: %s\n",
                 static_cast<int>(after.size()), after.data(), collected.error().c_str());
  }
  sweep_kept_originals(connection, database);
}

platform::Result<void> insert_snapshot(Statement& insert, const SnapshotRecord& snapshot,
                                       const std::string& created_at) {
  // The same statement is run twice for each file, and SQLite refuses new bindings on a statement
  // that has been stepped and not reset.
  insert.reset();
  if (auto bound = checked(insert.bind_all(snapshot.id, snapshot.sha256, snapshot.content,
                                           static_cast<std::int64_t>(snapshot.byte_length),
                                           static_cast<std::int64_t>(snapshot.line_count),
                                           created_at));
      !bound) {
    return bound;
  }
  // An insert gives no rows, so walking them with an empty callback is simply how the statement is
  // run to its end.
  return checked(insert.for_each_row([](const Statement&) {}));
}

// Runs inside the caller's transaction and does not commit. If the third file of three has no
// path, the error returns with the first two already inserted, and it is the missing commit that
// keeps them and the mutation row out of the journal.
platform::Result<void> store_files(Connection& connection, const std::string& mutation_id,
                                   const Json& files, const std::string& created_at) {
  // A snapshot's id comes from its text, so the same text is stored once: when one edit's result
  // is the next edit's starting point, the second insert is ignored and the row keeps its first
  // created_at.
  auto insert_snapshot_statement = checked(connection.prepare(
      "INSERT OR IGNORE INTO file_snapshots (id, sha256, content, byte_length, line_count, "
      "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  if (!insert_snapshot_statement) return platform::fail(std::move(insert_snapshot_statement.error()));
  auto insert_file_statement = checked(connection.prepare(
      "INSERT OR REPLACE INTO workspace_mutation_files (mutation_id, path, operation, mode, "
      "block_id, range_json, before_snapshot_id, after_snapshot_id, before_sha256, after_sha256, "
      "args_json, before_kept) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"));
  if (!insert_file_statement) return platform::fail(std::move(insert_file_statement.error()));

  for (const Json& entry : files) {
    auto path = text_member(entry, "path");
    if (!path) return platform::fail(std::string(FILE_PATH_REQUIRED_TEXT));
    auto before = snapshot_record(content_member(entry, "beforeContent"));
    if (!before) return platform::fail(std::move(before.error()));
    auto after = snapshot_record(content_member(entry, "afterContent"));
    if (!after) return platform::fail(std::move(after.error()));
    // Both texts go in before the file row that refers to them by id, so the row never names a
    // snapshot that is not there yet.
    VV_TRY(insert_snapshot(*insert_snapshot_statement, *before, created_at));
    VV_TRY(insert_snapshot(*insert_snapshot_statement, *after, created_at));

    Statement& insert = *insert_file_statement;
    insert.reset();
    // The path is stored in normalised form because latest_mutation normalises the path it is
    // asked for and compares the two as plain text. Range and args are kept as JSON text and are
    // not among the columns load_mutation_files reads back.
    auto bound = checked(insert.bind_all(
        mutation_id, normalize_mutation_path(*path),
        text_member(entry, "operation").value_or(std::string(DEFAULT_OPERATION)),
        text_member(entry, "mode"), text_member(entry, "blockId"), json_member(entry, "range"),
        before->id, after->id, before->sha256, after->sha256, json_member(entry, "args"),
        text_member(entry, "beforeKept")));
    if (!bound) return bound;
    VV_TRY(checked(insert.for_each_row([](const Statement&) {})));
  }
  return {};
}

platform::Result<Json> row_to_mutation(const Statement& row) {
  auto id = checked(row.column_text(0));
  auto thread_id = checked(row.column_optional_text(1));
  auto turn_id = checked(row.column_optional_text(2));
  auto tool_name = checked(row.column_text(3));
  auto status = checked(row.column_text(4));
  auto created_at = checked(row.column_text(5));
  auto summary = checked(row.column_text(6));
  // The required columns share one result type and are checked together; thread and turn may be
  // NULL, have another type and are checked after. All of this comes before the values are used,
  // as reading a failed result would be undefined.
  for (const auto* failed : {&id, &tool_name, &status, &created_at, &summary}) {
    if (!*failed) return platform::fail(failed->error());
  }
  if (!thread_id) return platform::fail(thread_id.error());
  if (!turn_id) return platform::fail(turn_id.error());
  // A summary that does not parse becomes null instead of failing the read, so damage to it does
  // not stand in the way of undoing the change.
  auto parsed = platform::parse_json(*summary);
  return Json{{"id", *id},
              {"threadId", *thread_id ? Json(**thread_id) : Json()},
              {"turnId", *turn_id ? Json(**turn_id) : Json()},
              {"toolName", *tool_name},
              {"status", *status},
              {"createdAt", *created_at},
              {"summary", parsed ? *parsed : Json()}};
}

// Fills in "files" on a mutation made by row_to_mutation, whose "id" it needs, in path order.
platform::Result<void> load_mutation_files(Connection& connection, Json& mutation) {
  const Json* id = platform::find_member(mutation, "id");
  if (id == nullptr || !id->is_string()) return platform::fail("mutation id missing");
  // LEFT JOIN keeps a file in the list even when its snapshot row is missing; its text then reads
  // as empty, while the hashes still come from the file row. An inner join would drop the file
  // from the undo without a word.
  auto statement = checked(connection.query(
      "SELECT f.path, f.operation, f.mode, f.block_id, b.content, a.content, f.before_sha256, "
      "f.after_sha256, f.before_kept FROM workspace_mutation_files f "
      "LEFT JOIN file_snapshots b ON b.id = f.before_snapshot_id "
      "LEFT JOIN file_snapshots a ON a.id = f.after_snapshot_id "
      "WHERE f.mutation_id = ?1 ORDER BY f.path ASC",
      id->get<std::string>()));
  if (!statement) return platform::fail(std::move(statement.error()));
  Json files = Json::array();
  auto optional_json = [](const std::optional<std::string>& value) {
    return value ? Json(*value) : Json();
  };
  auto walked = statement->for_each_row([&](const Statement& row) -> platform::sqlite::DbResult<void> {
    auto path = row.column_text(0);
    auto operation = row.column_text(1);
    auto mode = row.column_optional_text(2);
    auto block_id = row.column_optional_text(3);
    auto before = row.column_optional_text(4);
    auto after = row.column_optional_text(5);
    auto before_sha = row.column_optional_text(6);
    auto after_sha = row.column_optional_text(7);
    auto before_kept = row.column_optional_text(8);
    if (!before_kept) return std::unexpected(before_kept.error());
    if (!path) return std::unexpected(path.error());
    if (!operation) return std::unexpected(operation.error());
    for (const auto* column : {&mode, &block_id, &before, &after, &before_sha, &after_sha}) {
      if (!*column) return std::unexpected(column->error());
    }
    files.push_back(Json{{"path", *path},
                         {"operation", *operation},
                         {"mode", optional_json(*mode)},
                         {"blockId", optional_json(*block_id)},
                         {"beforeContent", before->value_or("")},
                         {"afterContent", after->value_or("")},
                         {"beforeSha256", optional_json(*before_sha)},
                         {"afterSha256", optional_json(*after_sha)}});
    // Only a file that held no text before has a kept copy to write back.
    if (*before_kept) files.back()["beforeKept"] = **before_kept;
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  mutation["files"] = std::move(files);
  return {};
}

}  // namespace

// Drops the CR of each CRLF pair and keeps a CR that stands alone, so "a\r\nb\rc" becomes
// "a\nb\rc". Hash, id and length are all taken from the text after this, so for a CRLF file they
// differ from those of its bytes on disk, and the two line endings share one snapshot.
platform::Result<SnapshotRecord> snapshot_record(std::string_view text) {
  SnapshotRecord record;
  record.content.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    record.content += text[i];
  }
  auto digest = platform::hashes::sha256_hex(record.content);
  if (!digest) return platform::fail(std::move(digest.error()));
  record.sha256 = std::move(*digest);
  record.id = "sha256:" + record.sha256;
  record.byte_length = record.content.size();
  // Counts newlines plus one: "a\nb" gives 2 and "a\nb\n" gives 3, as the empty piece after the
  // last newline counts too. Empty text has 0 lines.
  if (!record.content.empty()) {
    record.line_count = 1;
    for (char c : record.content) record.line_count += c == '\n' ? 1 : 0;
  }
  return record;
}

// Brings the ways of writing a path to one form with a single leading slash, so that they compare
// equal in SQL. "src\lib//x.cpp" first becomes "src/lib//x.cpp" and then "/src/lib/x.cpp";
// "/src/lib/x.cpp" comes out unchanged. Letter case is kept.
std::string normalize_mutation_path(std::string_view path) {
  std::string slashed(path);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  std::string_view trimmed = platform::text::trim(slashed);
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  std::string out = "/";
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    out += trimmed[i];
    // Steps over the second slash of a pair after the first has been written.
    if (trimmed[i] == '/' && i + 1 < trimmed.size() && trimmed[i + 1] == '/') ++i;
  }
  return out;
}

// Refuses a mutation without an id or without at least one file before the database is opened.
// Recording an id again replaces its row, and every member not given this time goes back to its
// default or NULL; nothing is merged from the old row.
platform::Result<void> record_mutation(const std::filesystem::path& database, const Json& mutation) {
  auto id = text_member(mutation, "id");
  if (!id) return platform::fail(std::string(ID_REQUIRED_TEXT));
  const Json* files = platform::find_member(mutation, "files");
  if (files == nullptr || !files->is_array() || files->empty()) {
    return platform::fail(std::string(FILES_REQUIRED_TEXT));
  }
  // Read once, so that the mutation and any new snapshots carry the same time even when it comes
  // from the clock.
  const std::string created_at = text_member(mutation, "createdAt").value_or(now_text());

  auto connection = workspace_brain::open(database);
  if (!connection) return platform::fail(std::move(connection.error()));
  {
    // Immediate takes the write lock at the start, so a busy database is found out here and not
    // after part of the rows have been written.
    auto transaction = checked(platform::sqlite::Transaction::begin(
        *connection, platform::sqlite::TransactionMode::Immediate));
    if (!transaction) return platform::fail(std::move(transaction.error()));
    auto inserted = checked(connection->execute(
        "INSERT OR REPLACE INTO workspace_mutations (id, thread_id, turn_id, raw_event_storage_id, "
        "tool_call_id, tool_name, status, created_at, rolled_back_at, rollback_mutation_id, "
        "summary_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        *id, text_member(mutation, "threadId"), text_member(mutation, "turnId"),
        text_member(mutation, "rawEventStorageId"), text_member(mutation, "toolCallId"),
        text_member(mutation, "toolName").value_or(std::string(DEFAULT_TOOL_NAME)),
        text_member(mutation, "status").value_or(std::string(DEFAULT_STATUS)), created_at,
        text_member(mutation, "rolledBackAt"), text_member(mutation, "rollbackMutationId"),
        json_string(platform::find_member(mutation, "summary"))));
    if (!inserted) return inserted;
    VV_TRY(store_files(*connection, *id, *files, created_at));
    VV_TRY(checked(transaction->commit()));
  }
  // Stands outside the block so that the transaction object is gone before the clean-up uses the
  // connection. The change is already committed, so the answer is success whatever the clean-up
  // does.
  collect_after_commit(*connection, "recording mutation " + *id, database);
  return {};
}

// Returns JSON null, not an error, when no change stands. With a path it gives the newest applied
// mutation that touched that file, but still loads all of that mutation's files, not just the one
// asked for.
platform::Result<Json> latest_mutation(const std::filesystem::path& database,
                                       const std::optional<std::string>& file_path) {
  auto connection = workspace_brain::open(database);
  if (!connection) return platform::fail(std::move(connection.error()));
  // A blank path is treated as no path and searches the whole journal; normalised, it would be "/"
  // and match no ordinary file.
  const bool by_path = file_path && !platform::text::is_blank(*file_path);
  const std::string select = "SELECT " + std::string(MUTATION_COLUMNS) + " FROM workspace_mutations m";
  auto statement =
      by_path ? checked(connection->query(
                    select +
                        " JOIN workspace_mutation_files f ON f.mutation_id = m.id "
                        "WHERE m.status = 'applied' AND f.path = ?1" +
                        NOT_AN_UNDO + std::string(NEWEST_FIRST),
                    normalize_mutation_path(*file_path)))
              : checked(connection->prepare(select + " WHERE m.status = 'applied'" + NOT_AN_UNDO +
                                            std::string(NEWEST_FIRST)));
  if (!statement) return platform::fail(std::move(statement.error()));
  auto has_row = checked(statement->step());
  if (!has_row) return platform::fail(std::move(has_row.error()));
  if (!*has_row) return Json();
  auto mutation = row_to_mutation(*statement);
  if (!mutation) return mutation;
  // The row's values have been copied into the JSON by now. Resetting ends this read before
  // load_mutation_files starts its own on the same connection.
  statement->reset();
  if (auto loaded = load_mutation_files(*connection, *mutation); !loaded) {
    return platform::fail(std::move(loaded.error()));
  }
  return mutation;
}

// An id that matches no row changes nothing and still succeeds. Without a given time the current
// one is stored; without a rollback mutation that column becomes NULL.
platform::Result<void> mark_rolled_back(const std::filesystem::path& database,
                                        std::string_view mutation_id,
                                        const std::optional<std::string>& rollback_mutation_id,
                                        const std::optional<std::string>& rolled_back_at) {
  auto connection = workspace_brain::open(database);
  if (!connection) return platform::fail(std::move(connection.error()));
  auto marked = checked(connection->execute(
      "UPDATE workspace_mutations SET status = 'rolled_back', rolled_back_at = ?1, "
      "rollback_mutation_id = ?2 WHERE id = ?3",
      rolled_back_at.value_or(now_text()), rollback_mutation_id, mutation_id));
  if (!marked) return marked;
  // With the status changed, the mutation no longer holds its kept copies and the sweep may remove
  // them once they are old enough. Its snapshots stay, because they are held by file rows whatever
  // the status.
  collect_after_commit(*connection, "marking mutation " + std::string(mutation_id) + " rolled back", database);
  return {};
}

// Gives one entry for each turn and path, however many edits of that file the turn had undone.
// Mutations without a turn are left out, as there is no turn to report them under.
platform::Result<std::vector<UndoneChange>> undone_changes(const std::filesystem::path& database,
                                                           std::string_view thread_id) {
  auto connection = workspace_brain::open(database);
  if (!connection) return platform::fail(std::move(connection.error()));
  // The latest rollback time is picked by comparing text, which follows time only among values
  // written in the same format. COALESCE turns a missing time into an empty string, which sorts
  // below any other, so column 2 is never NULL and can be read as plain text.
  auto statement = checked(connection->query(
      "SELECT m.turn_id, f.path, MAX(COALESCE(m.rolled_back_at, '')) FROM workspace_mutations m "
      "JOIN workspace_mutation_files f ON f.mutation_id = m.id "
      "WHERE m.thread_id = ?1 AND m.status = 'rolled_back' AND m.turn_id IS NOT NULL" +
          NOT_AN_UNDO + " GROUP BY m.turn_id, f.path ORDER BY f.path ASC, m.turn_id ASC",
      std::string(thread_id)));
  if (!statement) return platform::fail(std::move(statement.error()));
  std::vector<UndoneChange> undone;
  auto walked = statement->for_each_row([&](const Statement& row) -> platform::sqlite::DbResult<void> {
    auto turn_id = row.column_text(0);
    auto path = row.column_text(1);
    auto rolled_back_at = row.column_text(2);
    if (!turn_id) return std::unexpected(turn_id.error());
    if (!path) return std::unexpected(path.error());
    if (!rolled_back_at) return std::unexpected(rolled_back_at.error());
    undone.push_back({std::move(*turn_id), std::move(*path), std::move(*rolled_back_at)});
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  return undone;
}

// Opens no transaction of its own, so the deletion and the snapshot collection are one change only
// if the caller has begun one. Kept copies on disk are not swept here: a removed file could not be
// brought back by a rollback. A later recording or rollback sweeps them.
platform::Result<void> delete_mutations_for_threads_conn(Connection& connection,
                                                         const std::vector<std::string>& thread_ids) {
  // With no threads there is nothing to delete, and the scan for orphans is spared too.
  if (thread_ids.empty()) return {};
  std::string sql = "DELETE FROM workspace_mutations WHERE thread_id IN (";
  // Only placeholders go into the SQL text, so an id with a quote in it cannot change the
  // statement: three ids give "IN (?, ?, ?)". They are bound below from 1, as SQLite counts
  // parameters from there.
  for (std::size_t i = 0; i < thread_ids.size(); ++i) sql += i == 0 ? "?" : ", ?";
  sql += ")";
  auto statement = checked(connection.prepare(sql));
  if (!statement) return platform::fail(std::move(statement.error()));
  for (std::size_t i = 0; i < thread_ids.size(); ++i) {
    VV_TRY(checked(statement->bind(static_cast<int>(i + 1), thread_ids[i])));
  }
  VV_TRY(checked(statement->for_each_row([](const Statement&) {})));
  // Inside the caller's transaction this is part of the same change, so its
  // failure is the caller's to roll back.
  return gc_orphan_snapshots(connection);
}

namespace {

// Deletes the snapshots that no file row refers to.
platform::Result<void> gc_orphan_snapshots(Connection& connection) {
  // The IS NOT NULL tests are needed: with a single NULL in the list, NOT IN gives NULL instead of
  // true for every id that is not listed, and no orphan would ever be deleted. A snapshot used
  // only as a before or only as an after text is kept, since UNION takes both columns.
  return checked(connection.execute(
      "DELETE FROM file_snapshots WHERE id NOT IN ("
      "SELECT before_snapshot_id FROM workspace_mutation_files WHERE before_snapshot_id IS NOT NULL "
      "UNION SELECT after_snapshot_id FROM workspace_mutation_files WHERE after_snapshot_id IS NOT NULL)"));
}

}  // namespace

}  // namespace workspace_brain::journal
