#include "workspace_brain/feed_observations.hpp"

#include <array>
#include <utility>

#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/feed_loader.hpp"
#include "workspace_brain/json_columns.hpp"
#include "workspace_brain/observation_keys.hpp"

namespace workspace_brain {
namespace {

using platform::Json;
using platform::sqlite::DbResult;
using platform::sqlite::Statement;


// The lists take the shapes the view's json_group_array columns had. An
// event's storage id is its turn id,
// ":" and its index, so the rows of a thread are read as one range of the
// primary key per turn (":" + 1 is ";"), instead of one look-up per key.
// The order is the walk's own (turns by index, then the primary key within
// a range), so the engine does not sort; the rows of one key, which are all
// that the merge needs in order, come in relation and ordinal order.
//
// A range also holds the rows of a turn whose id extends this one with ":"
// (turn "p" holds "p:1:0" of turn "p:1"). All of a key's rows are in every
// range that holds the key, so the first range to bring a key's rows of a
// table is the one kept, and a row is read once however the turns are named.
constexpr std::string_view FEED_OBSERVATIONS_QUERY =
    "SELECT t.rowid, o.storage_id, o.kind, o.source, o.summary, o.code, o.path, o.scope, o.query, o.purpose, "
    "o.mode, o.command, o.terminal_status, o.terminal_session_id, o.terminal_reason, o.terminal_intent, "
    "o.input_prompt, o.failure_path, o.failure_detail, o.resolution, o.planned_item_id, o.searched_files, "
    "o.match_count, o.file_count, o.block_count, o.exit_code, o.applied, o.unavailable, o.synthetic_proof, "
    "o.rejected, o.user_rejected, o.internal_only, o.model_visible, o.covered_by_workspace_tree, "
    "o.absorbed_into_workspace_tree, o.post_edit_state, o.chat_research_needs_more_research, "
    "o.terminal_repair_attempt FROM turns t JOIN raw_event_observations o "
    "ON o.storage_id >= t.id || ':' AND o.storage_id < t.id || ';' "
    "WHERE t.thread_id = ?1 ORDER BY t.turn_index, t.rowid, o.storage_id";
constexpr std::string_view FEED_PATHS_QUERY =
    "SELECT t.rowid, p.storage_id, p.relation, p.path FROM turns t JOIN raw_event_observation_paths p "
    "ON p.storage_id >= t.id || ':' AND p.storage_id < t.id || ';' "
    "WHERE t.thread_id = ?1 AND p.relation IN ('paths', 'queries') "
    "ORDER BY t.turn_index, t.rowid, p.storage_id, p.relation, p.ordinal";
constexpr std::string_view FEED_FILES_QUERY =
    "SELECT t.rowid, f.storage_id, f.relation, f.path, f.block_id, f.operation, f.mode, f.status, "
    "f.content_hash, f.content_chars, f.replacement_chars, f.old_content_chars FROM turns t "
    "JOIN raw_event_observation_files f ON f.storage_id >= t.id || ':' AND f.storage_id < t.id || ';' "
    "WHERE t.thread_id = ?1 AND f.relation IN ('files', 'edits', 'completed_changes') "
    "ORDER BY t.turn_index, t.rowid, f.storage_id, f.relation, f.ordinal";

// The columns of the observation row, after the turn's rowid and the key.
enum ObservationColumn : int {
  FIRST_OBSERVATION_TEXT = 2,
  PLANNED_ITEM_ID = FIRST_OBSERVATION_TEXT + 18,
  FIRST_OBSERVATION_INTEGER,
  FIRST_OBSERVATION_FLAG = FIRST_OBSERVATION_INTEGER + 5,
};


// True when the turn's range is the first to bring these rows of the key.
bool first_range(std::optional<std::int64_t>& owner, std::int64_t turn) {
  if (!owner) owner = turn;
  return *owner == turn;
}

// Reads a table's rows into the parts of their keys. Consecutive rows mostly
// share their key, so the last key's parts are kept at hand.
class PartsReader {
 public:
  PartsReader(FeedObservations& parts, std::optional<std::int64_t> FeedObservation::*owner)
      : parts_(parts), owner_(owner) {}

  // The row's key's parts, or null when another turn's range read them.
  DbResult<FeedObservation*> parts_of(const Statement& row) {
    auto turn = row.column_int64(0);
    if (!turn) return std::unexpected(std::move(turn.error()));
    auto key = row.column_text(1);
    if (!key) return std::unexpected(std::move(key.error()));
    if (last_ == nullptr || *key != last_key_) {
      last_ = &parts_[*key];
      last_key_ = std::move(*key);
    }
    return first_range(last_->*owner_, *turn) ? last_ : nullptr;
  }

 private:
  FeedObservations& parts_;
  std::optional<std::int64_t> FeedObservation::*owner_;
  std::string last_key_;
  FeedObservation* last_ = nullptr;
};

// A column as a JSON value the way SQLite's JSON functions render it.
// The column's own kind is tried first: a failed typed read builds its
// error text.
DbResult<Json> column_json(const Statement& row, int column, bool integer_column) {
  if (integer_column) {
    if (auto number = row.column_optional_int64(column)) return *number ? Json(**number) : Json();
  }
  if (auto text = row.column_optional_text(column)) return *text ? Json(std::move(**text)) : Json();
  if (auto number = row.column_optional_int64(column)) return *number ? Json(**number) : Json();
  auto real = row.column_optional_double(column);
  if (!real) return std::unexpected(std::move(real.error()));
  return *real ? Json(**real) : Json();
}

// The observation row's columns as the item's "observation" object.
DbResult<Json> observation_of(const Statement& row) {
  Json observation = Json::object();
  for (std::size_t i = 0; i < OBSERVATION_TEXT_KEYS.size(); ++i) {
    auto value = row.column_optional_text(FIRST_OBSERVATION_TEXT + static_cast<int>(i));
    if (!value) return std::unexpected(std::move(value.error()));
    insert_optional_string(observation, OBSERVATION_TEXT_KEYS[i], std::move(*value));
  }
  auto planned = row.column_optional_text(PLANNED_ITEM_ID);
  if (!planned) return std::unexpected(std::move(planned.error()));
  insert_optional_string(observation, "plannedItemId", *planned);
  insert_optional_string(observation, "planned_item_id", std::move(*planned));
  for (std::size_t i = 0; i < OBSERVATION_INTEGER_KEYS.size(); ++i) {
    auto value = row.column_optional_int64(FIRST_OBSERVATION_INTEGER + static_cast<int>(i));
    if (!value) return std::unexpected(std::move(value.error()));
    insert_optional_number(observation, OBSERVATION_INTEGER_KEYS[i], *value);
  }
  for (std::size_t i = 0; i < OBSERVATION_FLAG_KEYS.size(); ++i) {
    auto value = row.column_optional_int64(FIRST_OBSERVATION_FLAG + static_cast<int>(i));
    if (!value) return std::unexpected(std::move(value.error()));
    insert_optional_bool(observation, OBSERVATION_FLAG_KEYS[i],
                         *value ? std::optional<bool>(**value != 0) : std::nullopt);
  }
  return observation;
}

// Runs a table's query and hands each row to `take` with the observation of
// its key, unless another turn's range has read the key's rows of the table.
template <class Take>
DbResult<void> read_table(platform::sqlite::Connection& connection, std::string_view query,
                          std::string_view thread_id, FeedObservations& parts,
                          std::optional<std::int64_t> FeedObservation::*owner, Take take) {
  auto statement = connection.query(query, thread_id);
  if (!statement) return std::unexpected(std::move(statement.error()));
  PartsReader reader(parts, owner);
  return statement->for_each_row([&](const Statement& row) -> DbResult<void> {
    auto own = reader.parts_of(row);
    if (!own) return std::unexpected(std::move(own.error()));
    if (*own == nullptr) return {};
    return take(row, **own);
  });
}

DbResult<void> read_observation_rows(platform::sqlite::Connection& connection, std::string_view thread_id,
                                     FeedObservations& parts) {
  return read_table(connection, FEED_OBSERVATIONS_QUERY, thread_id, parts, &FeedObservation::row_turn,
                    [](const Statement& row, FeedObservation& own) -> DbResult<void> {
                      if (auto observation = observation_of(row)) {
                        own.row = std::optional<Json>(std::move(*observation));
                      } else {
                        own.row = std::unexpected(std::move(observation.error()));
                      }
                      return {};
                    });
}

DbResult<void> read_paths(platform::sqlite::Connection& connection, std::string_view thread_id,
                          FeedObservations& parts) {
  return read_table(connection, FEED_PATHS_QUERY, thread_id, parts, &FeedObservation::paths_turn,
                    [](const Statement& row, FeedObservation& own) -> DbResult<void> {
                      auto relation = row.column_text(2);
                      if (!relation) return std::unexpected(std::move(relation.error()));
                      auto path = column_json(row, 3, false);
                      if (!path) return std::unexpected(std::move(path.error()));
                      (*relation == "paths" ? own.paths : own.queries).push_back(std::move(*path));
                      return {};
                    });
}

DbResult<void> read_files(platform::sqlite::Connection& connection, std::string_view thread_id,
                          FeedObservations& parts) {
  // The members of a file in key order, with their columns: each is
  // appended at the end of the object's map.
  struct FileMember {
    std::string_view key;
    int column;
    bool integer;
  };
  static constexpr std::array<FileMember, 9> MEMBERS = {{{"contentChars", 9, true},
                                                         {"contentHash", 8, false},
                                                         {"editable_block_id", 4, false},
                                                         {"mode", 6, false},
                                                         {"oldContentChars", 11, true},
                                                         {"operation", 5, false},
                                                         {"path", 3, false},
                                                         {"replacementChars", 10, true},
                                                         {"status", 7, false}}};
  return read_table(connection, FEED_FILES_QUERY, thread_id, parts, &FeedObservation::files_turn,
                    [](const Statement& row, FeedObservation& entry) -> DbResult<void> {
                      auto relation = row.column_text(2);
                      if (!relation) return std::unexpected(std::move(relation.error()));
                      Json::object_t members;
                      for (const FileMember& member : MEMBERS) {
                        auto value = column_json(row, member.column, member.integer);
                        if (!value) return std::unexpected(std::move(value.error()));
                        members.emplace_hint(members.end(), member.key, std::move(*value));
                      }
                      Json file(std::move(members));
                      if (*relation == "files") {
                        entry.files.push_back(std::move(file));
                      } else if (*relation == "edits") {
                        entry.edits.push_back(std::move(file));
                      } else {
                        file["kind"] = file["operation"];
                        file["content_bytes"] = file["contentChars"];
                        entry.completed_changes.push_back(std::move(file));
                      }
                      return {};
                    });
}

}  // namespace

DbResult<void> read_feed_observations(platform::sqlite::Connection& connection, std::string_view thread_id,
                                      FeedObservations& observations) {
  if (auto read = read_observation_rows(connection, thread_id, observations); !read) return read;
  if (auto read = read_paths(connection, thread_id, observations); !read) return read;
  return read_files(connection, thread_id, observations);
}

platform::Result<void> attach_feed_observation(Json& item, FeedObservation& own) {
  if (!own.row) return platform::fail(error_string(own.row.error()));
  // Two items can share a key (two calls answered by one result): each gets
  // the observation, and only the last one takes it instead of a copy.
  const bool last = --own.users == 0;
  const auto give = [last](Json& list) -> std::optional<Json> {
    if (list.empty()) return std::nullopt;
    if (last) return std::move(list);
    return list;
  };
  Json observation = Json::object();
  if (*own.row) observation = last ? std::move(**own.row) : **own.row;
  insert_json_value(observation, "paths", give(own.paths));
  insert_json_value(observation, "queries", give(own.queries));
  insert_json_value(observation, "files", give(own.files));
  insert_json_value(observation, "edits", give(own.edits));
  if (auto changes = give(own.completed_changes)) {
    for (auto& change : *changes) change = restore_completed_change_write_proof(std::move(change));
    insert_json_value(observation, "completed_changes", std::move(changes));
  }
  if (!observation.empty()) item["observation"] = std::move(observation);
  return {};
}

}  // namespace workspace_brain
