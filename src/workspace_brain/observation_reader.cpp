/*
 * Rebuilds observation JSON for the raw events of a thread or a turn from six tables. The scope
 * picks a fixed set of six queries, collect runs them in turn with the same key, and one Collector
 * method per query files the rows under the event's storage id. After the last query, finish joins
 * what was gathered for an id into one object. Columns are read by position, so the SQL column
 * lists, the key arrays and the row methods must change together.
 */
#include "workspace_brain/observation_reader.hpp"

#include <array>
#include <optional>
#include <unordered_set>
#include <vector>

#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/feed_loader.hpp"
#include "workspace_brain/json_columns.hpp"
#include "workspace_brain/observation_keys.hpp"

namespace workspace_brain {
namespace {

using platform::Json;
using platform::sqlite::Connection;
using platform::sqlite::DbResult;
using platform::sqlite::Statement;

// Declares `name` in the caller's scope and leaves the calling function with the error when the
// read failed. The row methods use it for the id and the relation: without those a row can't be
// tied to an event or a list, so the error ends the whole read instead of marking one event.
#define BRAIN_TRY_COLUMN(name, expr)                                   \
  auto name = (expr);                                                  \
  if (!name) return std::unexpected(std::move(name.error()))


// scalar_row walks these by position: 0 is the storage id, 1 to 18 the texts, 19 the planned item
// id, 20 to 24 the whole numbers and 25 to 36 the flags. A column added or moved here needs the
// same change in the key arrays of observation_keys.hpp.
constexpr std::string_view SCALAR_COLUMNS =
    "o.storage_id, o.kind, o.source, o.summary, o.code, o.path, o.scope, o.query, o.purpose, o.mode, o.command, "
    "o.terminal_status, o.terminal_session_id, o.terminal_reason, o.terminal_intent, o.input_prompt, "
    "o.failure_path, o.failure_detail, o.resolution, o.planned_item_id, o.searched_files, o.match_count, "
    "o.file_count, o.block_count, o.exit_code, o.applied, o.unavailable, o.synthetic_proof, o.rejected, "
    "o.user_rejected, o.internal_only, o.model_visible, o.covered_by_workspace_tree, "
    "o.absorbed_into_workspace_tree, o.post_edit_state, o.chat_research_needs_more_research, "
    "o.terminal_repair_attempt";

// The eleven lists in the order they are read back, with their members.
enum List : std::size_t {
  // The values index both Pending::lists and LIST_MEMBERS, so a new list needs its member name at
  // the same position there, and LIST_COUNT must stay last.
  PATHS, QUERIES, EXPANDED_FOLDERS, RESOLVED_TARGETS, FILES, EDITS, COMPLETED_CHANGES, BLOCKS, CONTEXT, SOURCES,
  EXPANDED_ENTRIES, LIST_COUNT
};
constexpr std::array<std::string_view, LIST_COUNT> LIST_MEMBERS = {
    "paths", "queries", "expandedFolders", "resolvedTargets", "files", "edits", "completed_changes",
    "blocks", "contextBlocks", "sources", "expandedEntries"};

// These three lookups turn the relation text of a row into its list, one lookup per child table. A
// relation that belongs to another table gives nothing, and the row methods then skip the row
// without an error: "blocks" in the files table is ignored.
std::optional<List> path_list(std::string_view relation) {
  if (relation == "paths") return PATHS;
  if (relation == "queries") return QUERIES;
  if (relation == "expanded_folders") return EXPANDED_FOLDERS;
  if (relation == "resolved_targets") return RESOLVED_TARGETS;
  return std::nullopt;
}
std::optional<List> file_list(std::string_view relation) {
  if (relation == "files") return FILES;
  if (relation == "edits") return EDITS;
  if (relation == "completed_changes") return COMPLETED_CHANGES;
  return std::nullopt;
}
std::optional<List> block_list(std::string_view relation) {
  if (relation == "blocks") return BLOCKS;
  if (relation == "context") return CONTEXT;
  return std::nullopt;
}

// What has been gathered for one storage id so far. The entry is made by whichever row comes
// first, so an event with child rows but no scalar row still gets an object, made of its lists
// alone.
struct Pending {
  Json scalar = Json::object();
  std::array<std::vector<Json>, LIST_COUNT> lists;
};

// Collects rows by storage id. Which rows a query covers (one event, or all
// events of a thread) is decided by the SQL it is given.
class Collector {
 public:
  std::unordered_map<std::string, Pending> pending;
  std::unordered_set<std::string> failed;

  DbResult<void> scalar_row(const Statement& row) {
    BRAIN_TRY_COLUMN(id, row.column_text(0));
    // The entry is made before the columns are read, so an id whose scalar row then fails is still
    // in `pending` and gets its null. The reference stays valid because nothing else is added to
    // the map in this call.
    Json& object = pending[*id].scalar;
    int column = 1;
    for (std::string_view key : OBSERVATION_TEXT_KEYS) {
      auto value = row.column_optional_text(column++);
      if (!value) return mark(*id);
      // NULL leaves the member out, so a reader sees an absent key and not a null.
      insert_optional_string(object, key, *value);
    }
    auto planned = row.column_optional_text(column++);
    if (!planned) return mark(*id);
    // Given back under both spellings, though it is stored in one column.
    insert_optional_string(object, "plannedItemId", *planned);
    insert_optional_string(object, "planned_item_id", *planned);
    for (std::string_view key : OBSERVATION_INTEGER_KEYS) {
      auto value = row.column_optional_int64(column++);
      if (!value) return mark(*id);
      insert_optional_number(object, key, *value);
    }
    for (std::string_view key : OBSERVATION_FLAG_KEYS) {
      auto value = row.column_optional_int64(column++);
      if (!value) return mark(*id);
      // The outer level says whether the column could be read, the inner one whether it was NULL.
      // A stored 0 therefore gives false, and NULL gives no member at all.
      if (*value) insert_optional_bool(object, key, **value != 0);
    }
    return {};
  }

  DbResult<void> path_row(const Statement& row) {
    BRAIN_TRY_COLUMN(id, row.column_text(0));
    BRAIN_TRY_COLUMN(relation, row.column_text(1));
    auto list = path_list(*relation);
    if (!list) return {};
    auto path = row.column_text(2);
    if (!path) return mark(*id);
    pending[*id].lists[*list].emplace_back(std::move(*path));
    return {};
  }

  // Reads one row of the files table, which serves three relations. The entry is built fully
  // before it joins its list, so a column that can't be read leaves no half-filled entry behind.
  // The loops share one running column number, and their key order has to follow the column order
  // of the files query.
  DbResult<void> file_row(const Statement& row) {
    BRAIN_TRY_COLUMN(id, row.column_text(0));
    BRAIN_TRY_COLUMN(relation, row.column_text(1));
    auto list = file_list(*relation);
    if (!list) return {};
    Json entry = Json::object();
    int column = 2;
    for (std::string_view key : {"path", "editable_block_id", "operation", "mode", "status"}) {
      auto value = row.column_optional_text(column++);
      if (!value) return mark(*id);
      insert_optional_string(entry, key, *value);
    }
    for (std::string_view key : {"start", "end"}) {
      auto value = row.column_optional_int64(column++);
      if (!value) return mark(*id);
      insert_optional_number(entry, key, *value);
    }
    auto hash = row.column_optional_text(column++);
    if (!hash) return mark(*id);
    insert_optional_string(entry, "contentHash", *hash);
    for (std::string_view key : {"contentChars", "replacementChars", "oldContentChars"}) {
      auto value = row.column_optional_int64(column++);
      if (!value) return mark(*id);
      insert_optional_number(entry, key, *value);
    }
    // The three text columns are selected for every relation but read for completed changes only.
    // They must be in the entry before it is passed to restore_completed_change_write_proof, whose
    // result takes the entry's place.
    if (*list == COMPLETED_CHANGES) {
      for (std::string_view key : {"old_content", "new_content", "disk_diff"}) {
        auto value = row.column_optional_text(column++);
        if (!value) return mark(*id);
        insert_optional_string(entry, key, *value);
      }
      entry = restore_completed_change_write_proof(std::move(entry));
    }
    pending[*id].lists[*list].push_back(std::move(entry));
    return {};
  }

  DbResult<void> block_row(const Statement& row) {
    BRAIN_TRY_COLUMN(id, row.column_text(0));
    BRAIN_TRY_COLUMN(relation, row.column_text(1));
    auto list = block_list(*relation);
    if (!list) return {};
    Json entry = Json::object();
    auto block_id = row.column_optional_text(2);
    if (!block_id) return mark(*id);
    // The one stored block id is given back under both names; the writer accepts either.
    insert_optional_string(entry, "id", *block_id);
    insert_optional_string(entry, "editable_block_id", *block_id);
    int column = 3;
    for (std::string_view key : {"path", "lane", "kind", "name", "block_role"}) {
      auto value = row.column_optional_text(column++);
      if (!value) return mark(*id);
      insert_optional_string(entry, key, *value);
    }
    for (std::string_view key : {"start", "end", "totalLines"}) {
      auto value = row.column_optional_int64(column++);
      if (!value) return mark(*id);
      insert_optional_number(entry, key, *value);
    }
    // This is the last column of the blocks query, so the running number is not advanced.
    auto complete = row.column_optional_int64(column);
    if (!complete) return mark(*id);
    if (*complete) insert_optional_bool(entry, "completeFile", **complete != 0);
    pending[*id].lists[*list].push_back(std::move(entry));
    return {};
  }

  // The sources table has no relation column in its query: all its rows go to one list, and the
  // first member is already at column 1.
  DbResult<void> source_row(const Statement& row) {
    BRAIN_TRY_COLUMN(id, row.column_text(0));
    Json entry = Json::object();
    int column = 1;
    for (std::string_view key : {"title", "url"}) {
      auto value = row.column_optional_text(column++);
      if (!value) return mark(*id);
      insert_optional_string(entry, key, *value);
    }
    pending[*id].lists[SOURCES].push_back(std::move(entry));
    return {};
  }

  DbResult<void> entry_row(const Statement& row) {
    BRAIN_TRY_COLUMN(id, row.column_text(0));
    Json entry = Json::object();
    for (int column = 1; column <= 2; ++column) {
      auto value = row.column_optional_text(column);
      if (!value) return mark(*id);
      // Column 1 is the path and column 2 the kind, as the entries query selects them.
      insert_optional_string(entry, column == 1 ? "path" : "kind", *value);
    }
    auto lines = row.column_optional_int64(3);
    if (!lines) return mark(*id);
    insert_optional_number(entry, "lineCount", *lines);
    pending[*id].lists[EXPANDED_ENTRIES].push_back(std::move(entry));
    return {};
  }

  // Moves the scalar members and the lists out of `rows`, so it can be called once per entry. A
  // list without rows adds no member, so an empty array that was stored does not come back. When
  // nothing at all is left, as for a scalar row of NULLs without children, the result is null and
  // not {}.
  static Json finish(Pending& rows) {
    Json object = std::move(rows.scalar);
    for (std::size_t list = 0; list < LIST_COUNT; ++list) {
      insert_array_if_non_empty(object, LIST_MEMBERS[list], std::move(rows.lists[list]));
    }
    if (object.empty()) return Json();
    return object;
  }

 private:
  // A row of the wrong type spoils only its own event's observation.
  DbResult<void> mark(const std::string& id) {
    failed.insert(id);
    return {};
  }
};

struct Queries {
  std::string scalar, paths, files, blocks, sources, entries;
};

// `from` joins the child table `c` (or `o`) to the rows in scope; `where`
// selects them with ?1.
Queries queries_for(std::string_view scalar_from, std::string_view child_join, std::string_view where) {
  // Each child query differs only in columns, table and order; the join and the condition come
  // from the scope. Ordering by ordinal within an id restores the element order of the original
  // array, since the row methods just append.
  auto child = [&](std::string_view columns, std::string_view table, std::string_view order) {
    return "SELECT " + std::string(columns) + " FROM " + std::string(table) + " c" + std::string(child_join) +
           " WHERE " + std::string(where) + " ORDER BY " + std::string(order);
  };
  Queries q;
  q.scalar = "SELECT " + std::string(SCALAR_COLUMNS) + " FROM raw_event_observations o" + std::string(scalar_from) +
             " WHERE " + std::string(where);
  q.paths = child("c.storage_id, c.relation, c.path", "raw_event_observation_paths",
                  "c.storage_id, c.relation, c.ordinal");
  q.files = child(
      "c.storage_id, c.relation, c.path, c.block_id, c.operation, c.mode, c.status, c.start_line, c.end_line, "
      "c.content_hash, c.content_chars, c.replacement_chars, c.old_content_chars, c.old_content, c.new_content, "
      "c.disk_diff",
      "raw_event_observation_files", "c.storage_id, c.relation, c.ordinal");
  q.blocks = child(
      "c.storage_id, c.relation, c.block_id, c.path, c.lane, c.kind, c.name, c.block_role, c.start_line, "
      "c.end_line, c.total_lines, c.complete_file",
      "raw_event_observation_blocks", "c.storage_id, c.relation, c.ordinal");
  q.sources = child("c.storage_id, c.title, c.url", "raw_event_observation_sources", "c.storage_id, c.ordinal");
  q.entries = child("c.storage_id, c.path, c.kind, c.line_count", "raw_event_observation_entries",
                    "c.storage_id, c.ordinal");
  return q;
}

// The SQL text is put together on the first call and kept for the life of the process, so the
// returned reference stays valid.
const Queries& thread_queries() {
  static const Queries q = [] {
    constexpr std::string_view where = "t.thread_id = ?1";
    Queries built = queries_for(" JOIN raw_events r ON r.storage_id = o.storage_id JOIN turns t ON t.id = r.turn_id",
                                " JOIN raw_events r ON r.storage_id = c.storage_id JOIN turns t ON t.id = r.turn_id",
                                where);
    // Replaces the entries query from queries_for with one that also requires the relation
    // 'expanded_entries'. The condition is needed in the SQL because entry_row does not look at
    // the relation.
    built.entries =
        "SELECT c.storage_id, c.path, c.kind, c.line_count FROM raw_event_observation_entries c "
        "JOIN raw_events r ON r.storage_id = c.storage_id JOIN turns t ON t.id = r.turn_id "
        "WHERE t.thread_id = ?1 AND c.relation = 'expanded_entries' ORDER BY c.storage_id, c.ordinal";
    return built;
  }();
  return q;
}

// The same queries with one join fewer: raw_events holds the turn id itself, so the turns table is
// not needed.
const Queries& turn_queries() {
  static const Queries q = [] {
    constexpr std::string_view where = "r.turn_id = ?1";
    Queries built = queries_for(" JOIN raw_events r ON r.storage_id = o.storage_id",
                                " JOIN raw_events r ON r.storage_id = c.storage_id", where);
    built.entries =
        "SELECT c.storage_id, c.path, c.kind, c.line_count FROM raw_event_observation_entries c "
        "JOIN raw_events r ON r.storage_id = c.storage_id "
        "WHERE r.turn_id = ?1 AND c.relation = 'expanded_entries' ORDER BY c.storage_id, c.ordinal";
    return built;
  }();
  return q;
}

// Runs one query with `key` bound to ?1 and hands each row to the given Collector method. An error
// from that method is returned here like a failure of the query itself.
template <class Method>
DbResult<void> run(Connection& connection, const std::string& sql, std::string_view key, Collector& collector,
                   Method method) {
  auto statement = connection.query(sql, key);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return statement->for_each_row([&](const Statement& row) { return (collector.*method)(row); });
}

// The order of the six queries does not matter for the result, because each one fills its own part
// of Pending. The first error ends the run and the remaining queries are not made.
DbResult<void> collect(Connection& connection, const Queries& q, std::string_view key, Collector& collector) {
  VV_TRY(run(connection, q.scalar, key, collector, &Collector::scalar_row));
  VV_TRY(run(connection, q.paths, key, collector, &Collector::path_row));
  VV_TRY(run(connection, q.files, key, collector, &Collector::file_row));
  VV_TRY(run(connection, q.blocks, key, collector, &Collector::block_row));
  VV_TRY(run(connection, q.sources, key, collector, &Collector::source_row));
  return run(connection, q.entries, key, collector, &Collector::entry_row);
}

std::unordered_map<std::string, Json> observations_in_scope(Connection& connection, const Queries& queries,
                                                           std::string_view key) {
  Collector collector;
  std::unordered_map<std::string, Json> result;
  if (!collect(connection, queries, key, collector)) return result;
  for (auto& [id, rows] : collector.pending) {
    // A failed id gives up everything gathered for it, even from tables that were read without
    // trouble, so a caller never gets an observation with parts silently left out for that reason.
    result.emplace(id, collector.failed.contains(id) ? Json() : Collector::finish(rows));
  }
  return result;
}

}  // namespace

std::unordered_map<std::string, Json> read_thread_observations(Connection& connection, std::string_view thread_id) {
  return observations_in_scope(connection, thread_queries(), thread_id);
}

std::unordered_map<std::string, Json> read_turn_observations(Connection& connection, std::string_view turn_id) {
  return observations_in_scope(connection, turn_queries(), turn_id);
}

}  // namespace workspace_brain
