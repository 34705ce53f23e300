// Reads the observations a thread's feed items show. It is called by
// feed_loader.cpp and calls back there (restore_completed_change_write_proof)
// so a completed change reads as it does outside the feed.

#include "workspace_brain/feed_observations.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/feed_json_text.hpp"
#include "workspace_brain/feed_loader.hpp"
#include "workspace_brain/json_columns.hpp"
#include "workspace_brain/observation_keys.hpp"

namespace workspace_brain {
namespace {

using platform::Json;
using platform::sqlite::DbResult;
using platform::sqlite::Statement;

// The lists take the shapes the view's json_group_array columns had. An
// event's storage id is its turn id, ":" and its index, so the rows of a
// thread are read as one range of the primary key per turn (":" + 1 is
// ";"), instead of one look-up per key. The order is the walk's own (turns
// by index, then rowid, then the primary key within a range), so the engine
// does not sort and each turn's rows come as the feed reaches the turn; the
// rows of one key come in relation and ordinal order.
//
// A range also holds the rows of a turn whose id extends this one with ":"
// (turn "p" holds "p:1:0" of turn "p:1"); those rows are read again in
// their own turn's range, where its items look for them.
constexpr std::string_view FEED_OBSERVATIONS_QUERY =
    "SELECT t.turn_index, t.rowid, o.storage_id, o.kind, o.source, o.summary, o.code, o.path, o.scope, o.query, "
    "o.purpose, o.mode, o.command, o.terminal_status, o.terminal_session_id, o.terminal_reason, "
    "o.terminal_intent, o.input_prompt, o.failure_path, o.failure_detail, o.resolution, o.planned_item_id, "
    "o.searched_files, o.match_count, o.file_count, o.block_count, o.exit_code, o.applied, o.unavailable, "
    "o.synthetic_proof, o.rejected, o.user_rejected, o.internal_only, o.model_visible, "
    "o.covered_by_workspace_tree, o.absorbed_into_workspace_tree, o.post_edit_state, "
    "o.chat_research_needs_more_research, o.terminal_repair_attempt FROM turns t JOIN raw_event_observations o "
    "ON o.storage_id >= t.id || ':' AND o.storage_id < t.id || ';' "
    "WHERE t.thread_id = ?1" VV_FEED_RENDERED_TURNS_SQL " ORDER BY t.turn_index, t.rowid, o.storage_id";
constexpr std::string_view FEED_PATHS_QUERY =
    "SELECT t.turn_index, t.rowid, p.storage_id, p.relation, p.path FROM turns t "
    "JOIN raw_event_observation_paths p ON p.storage_id >= t.id || ':' AND p.storage_id < t.id || ';' "
    "WHERE t.thread_id = ?1" VV_FEED_RENDERED_TURNS_SQL " AND p.relation IN ('paths', 'queries') "
    "ORDER BY t.turn_index, t.rowid, p.storage_id, p.relation, p.ordinal";
constexpr std::string_view FEED_FILES_QUERY =
    "SELECT t.turn_index, t.rowid, f.storage_id, f.relation, f.path, f.block_id, f.operation, f.mode, f.status, "
    "f.content_hash, f.content_chars, f.replacement_chars, f.old_content_chars, f.disk_diff FROM turns t "
    "JOIN raw_event_observation_files f ON f.storage_id >= t.id || ':' AND f.storage_id < t.id || ';' "
    "WHERE t.thread_id = ?1" VV_FEED_RENDERED_TURNS_SQL " AND f.relation IN ('files', 'edits', 'completed_changes') "
    "ORDER BY t.turn_index, t.rowid, f.storage_id, f.relation, f.ordinal";

// Every query starts with the turn's place and the row's key.
enum LeadColumn : int { LEAD_TURN_INDEX = 0, LEAD_TURN_ROW = 1, LEAD_KEY = 2, FIRST_ROW_COLUMN = 3 };

// The columns of the observation row, after the turn's rowid and the key.
enum ObservationColumn : int {
  FIRST_OBSERVATION_TEXT = FIRST_ROW_COLUMN,
  PLANNED_ITEM_ID = FIRST_OBSERVATION_TEXT + 18,
  FIRST_OBSERVATION_INTEGER,
  FIRST_OBSERVATION_FLAG = FIRST_OBSERVATION_INTEGER + 5,
};

enum class RowValue { TEXT, INTEGER, FLAG };

// A member of the observation object and the column it is read from.
struct RowMember {
  std::string_view key;
  int column = 0;
  RowValue kind = RowValue::TEXT;
};

// The row's members in column order, the planned item id under both its
// spellings.
constexpr std::size_t ROW_MEMBER_COUNT = OBSERVATION_TEXT_KEYS.size() + 2 + OBSERVATION_INTEGER_KEYS.size() +
                                         OBSERVATION_FLAG_KEYS.size();
constexpr std::array<RowMember, ROW_MEMBER_COUNT> ROW_MEMBERS = [] {
  std::array<RowMember, ROW_MEMBER_COUNT> members{};
  std::size_t next = 0;
  for (std::size_t i = 0; i < OBSERVATION_TEXT_KEYS.size(); ++i) {
    members[next++] = {OBSERVATION_TEXT_KEYS[i], FIRST_OBSERVATION_TEXT + static_cast<int>(i), RowValue::TEXT};
  }
  members[next++] = {"plannedItemId", PLANNED_ITEM_ID, RowValue::TEXT};
  members[next++] = {"planned_item_id", PLANNED_ITEM_ID, RowValue::TEXT};
  for (std::size_t i = 0; i < OBSERVATION_INTEGER_KEYS.size(); ++i) {
    members[next++] = {OBSERVATION_INTEGER_KEYS[i], FIRST_OBSERVATION_INTEGER + static_cast<int>(i),
                       RowValue::INTEGER};
  }
  for (std::size_t i = 0; i < OBSERVATION_FLAG_KEYS.size(); ++i) {
    members[next++] = {OBSERVATION_FLAG_KEYS[i], FIRST_OBSERVATION_FLAG + static_cast<int>(i), RowValue::FLAG};
  }
  return members;
}();

// ROW_MEMBERS' positions by ascending key.
constexpr std::array<std::size_t, ROW_MEMBER_COUNT> ROW_MEMBERS_BY_KEY = [] {
  std::array<std::size_t, ROW_MEMBER_COUNT> order{};
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [](std::size_t a, std::size_t b) { return ROW_MEMBERS[a].key < ROW_MEMBERS[b].key; });
  return order;
}();

// A column's text that must not be NULL, without a copy; the error for NULL
// is the one a copying read gives.
DbResult<std::string_view> text_view(const Statement& row, int column) {
  auto text = row.column_optional_text_view(column);
  if (!text) return std::unexpected(std::move(text.error()));
  if (*text) return **text;
  auto owned = row.column_text(column);
  if (!owned) return std::unexpected(std::move(owned.error()));
  return std::string_view();
}

// Appended as a view: most cells of a file row are NULL, and appending a C
// string measures it every time.
constexpr std::string_view JSON_NULL = "null";

// A column's JSON text the way SQLite's JSON functions render it. The
// column's own kind is tried first: a failed typed read builds its error
// text.
DbResult<void> append_column_json(std::string& out, const Statement& row, int column, bool integer_column) {
  const auto integer = [&](const std::optional<std::int64_t>& number) {
    if (number) {
      append_json_integer(out, *number);
    } else {
      out.append(JSON_NULL);
    }
  };
  if (integer_column) {
    if (auto number = row.column_optional_int64(column)) {
      integer(*number);
      return {};
    }
  }
  if (auto text = row.column_optional_text_view(column)) {
    if (*text) {
      append_json_string(out, **text);
    } else {
      out.append(JSON_NULL);
    }
    return {};
  }
  if (auto number = row.column_optional_int64(column)) {
    integer(*number);
    return {};
  }
  auto real = row.column_optional_double(column);
  if (!real) return std::unexpected(std::move(real.error()));
  if (*real) {
    append_json_double(out, **real);
  } else {
    out.append(JSON_NULL);
  }
  return {};
}

// The same column as a value, for the completed changes that are spelled
// out again as objects.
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

// Appends a member's `"key":value` when its column is not NULL; false when
// the column cannot be read as the member's kind.
bool append_row_member(const Statement& row, const RowMember& member, ObservationRowText& members) {
  std::string& out = members.text;
  const auto open = [&] {
    if (!members.members.empty()) out += ',';
    out += '"';
    out += member.key;
    out += "\":";
  };
  if (member.kind == RowValue::TEXT) {
    auto value = row.column_optional_text_view(member.column);
    if (!value) return false;
    if (!*value) return true;
    open();
    append_json_string(out, **value);
  } else {
    auto value = row.column_optional_int64(member.column);
    if (!value) return false;
    if (!*value) return true;
    open();
    if (member.kind == RowValue::FLAG) {
      out.append(**value != 0 ? std::string_view("true") : std::string_view("false"));
    } else {
      append_json_integer(out, **value);
    }
  }
  members.members.push_back({member.key, out.size()});
  return true;
}

// The observation row's non-null columns as members of the item's
// "observation" object, written in key order in one pass. Should a column
// fail to read, the columns are read again in their own order so that the
// error names the first of them that fails, whatever its key.
DbResult<void> observation_of(const Statement& row, ObservationRowText& members) {
  members.text.clear();
  members.members.clear();
  for (std::size_t i : ROW_MEMBERS_BY_KEY) {
    if (append_row_member(row, ROW_MEMBERS[i], members)) continue;
    for (const RowMember& member : ROW_MEMBERS) {
      if (member.kind == RowValue::TEXT) {
        if (auto value = row.column_optional_text_view(member.column); !value) {
          return std::unexpected(std::move(value.error()));
        }
      } else if (auto value = row.column_optional_int64(member.column); !value) {
        return std::unexpected(std::move(value.error()));
      }
    }
  }
  return {};
}

// Adds one element's text to a list's comma-joined texts.
void open_element(std::string& list) {
  if (!list.empty()) list += ',';
}

DbResult<void> take_observation_row(const Statement& row, FeedObservation& own) {
  own.has_row = true;
  if (auto read = observation_of(row, own.row); !read) own.row_error = std::move(read.error());
  return {};
}

DbResult<void> take_path(const Statement& row, FeedObservation& own) {
  auto relation = text_view(row, FIRST_ROW_COLUMN);
  if (!relation) return std::unexpected(std::move(relation.error()));
  std::string& list = *relation == "paths" ? own.paths : own.queries;
  const std::size_t before = list.size();
  open_element(list);
  if (auto path = append_column_json(list, row, FIRST_ROW_COLUMN + 1, false); !path) {
    list.resize(before);
    return path;
  }
  return {};
}

// The members of a file in key order, with their columns.
struct FileMember {
  std::string_view key;
  int column;
  bool integer;
};
// The columns after the relation: path, block_id, operation, mode, status,
// content_hash, content_chars, replacement_chars, old_content_chars,
// disk_diff.
constexpr int FILE_PATH = FIRST_ROW_COLUMN + 1;
constexpr std::array<FileMember, 9> FILE_MEMBERS = {{{"contentChars", FILE_PATH + 6, true},
                                                     {"contentHash", FILE_PATH + 5, false},
                                                     {"editable_block_id", FILE_PATH + 1, false},
                                                     {"mode", FILE_PATH + 3, false},
                                                     {"oldContentChars", FILE_PATH + 8, true},
                                                     {"operation", FILE_PATH + 2, false},
                                                     {"path", FILE_PATH, false},
                                                     {"replacementChars", FILE_PATH + 7, true},
                                                     {"status", FILE_PATH + 4, false}}};
constexpr int FILE_DISK_DIFF = FILE_PATH + 9;

DbResult<void> append_file(std::string& list, const Statement& row) {
  open_element(list);
  JsonObjectText file(list);
  for (const FileMember& member : FILE_MEMBERS) {
    if (auto value = append_column_json(file.key(member.key), row, member.column, member.integer); !value) {
      return value;
    }
  }
  file.close();
  return {};
}

DbResult<Json> completed_change_of(const Statement& row) {
  Json change = Json::object();
  for (const FileMember& member : FILE_MEMBERS) {
    auto value = column_json(row, member.column, member.integer);
    if (!value) return std::unexpected(std::move(value.error()));
    change[std::string(member.key)] = std::move(*value);
  }
  change["kind"] = change["operation"];
  change["content_bytes"] = change["contentChars"];
  auto disk_diff = row.column_optional_text(FILE_DISK_DIFF);
  if (!disk_diff) return std::unexpected(std::move(disk_diff.error()));
  if (*disk_diff) change["disk_diff"] = **disk_diff;
  return change;
}

DbResult<void> take_file(const Statement& row, FeedObservation& own) {
  auto relation = text_view(row, FIRST_ROW_COLUMN);
  if (!relation) return std::unexpected(std::move(relation.error()));
  if (*relation == "files" || *relation == "edits") {
    std::string& list = *relation == "files" ? own.files : own.edits;
    const std::size_t before = list.size();
    if (auto file = append_file(list, row); !file) {
      list.resize(before);
      return file;
    }
    return {};
  }
  auto change = completed_change_of(row);
  if (!change) return std::unexpected(std::move(change.error()));
  own.completed_changes.push_back(std::move(*change));
  return {};
}

using TakeRow = DbResult<void> (*)(const Statement&, FeedObservation&);

struct TableQuery {
  std::string_view sql;
  TakeRow take;
};
constexpr std::array<TableQuery, 3> TABLE_QUERIES = {{{FEED_OBSERVATIONS_QUERY, take_observation_row},
                                                      {FEED_PATHS_QUERY, take_path},
                                                      {FEED_FILES_QUERY, take_file}}};

bool holds_anything(const FeedObservation& observation) {
  if (observation.has_row && (observation.row_error || !observation.row.members.empty())) return true;
  return !observation.paths.empty() || !observation.queries.empty() || !observation.files.empty() ||
         !observation.edits.empty() || !observation.completed_changes.empty();
}

void clear(FeedObservation& observation) {
  observation.has_row = false;
  observation.row_error.reset();
  observation.row.text.clear();
  observation.row.members.clear();
  observation.paths.clear();
  observation.queries.clear();
  observation.files.clear();
  observation.edits.clear();
  observation.completed_changes.clear();
}

}  // namespace

// One table's query, stepped as the walk reaches each turn; the row it
// stands on is the first not yet taken.
struct FeedObservationWalk::Table {
  Statement statement;
  TakeRow take;
  bool on_row = false;
  bool placed = false;
  FeedTurnPlace place;
  std::string_view key;

  DbResult<void> step() {
    auto row = statement.step();
    if (!row) return std::unexpected(std::move(row.error()));
    on_row = *row;
    if (!on_row) return {};
    // A turn's rows come together: its index is read again only when the
    // turn changes.
    auto turn_row = statement.column_int64(LEAD_TURN_ROW);
    if (!turn_row) return std::unexpected(std::move(turn_row.error()));
    if (!placed || *turn_row != place.row) {
      auto turn_index = statement.column_int64(LEAD_TURN_INDEX);
      if (!turn_index) return std::unexpected(std::move(turn_index.error()));
      place = {*turn_index, *turn_row};
      placed = true;
    }
    auto read_key = text_view(statement, LEAD_KEY);
    if (!read_key) return std::unexpected(std::move(read_key.error()));
    key = *read_key;
    return {};
  }

  bool in(FeedTurnPlace turn) const { return on_row && place == turn; }
};

FeedObservationWalk::FeedObservationWalk() = default;
FeedObservationWalk::FeedObservationWalk(FeedObservationWalk&&) noexcept = default;
FeedObservationWalk& FeedObservationWalk::operator=(FeedObservationWalk&&) noexcept = default;
FeedObservationWalk::~FeedObservationWalk() = default;

DbResult<FeedObservationWalk> FeedObservationWalk::start(platform::sqlite::Connection& connection,
                                                        std::string_view thread_id,
                                                        const std::optional<std::string>& rendered_turns) {
  FeedObservationWalk walk;
  walk.tables_.reserve(TABLE_QUERIES.size());
  for (const TableQuery& query : TABLE_QUERIES) {
    auto statement = connection.query(query.sql, thread_id, rendered_turns);
    if (!statement) return std::unexpected(std::move(statement.error()));
    Table& table = walk.tables_.emplace_back(Table{std::move(*statement), query.take});
    if (auto stepped = table.step(); !stepped) return std::unexpected(std::move(stepped.error()));
  }
  return walk;
}

// The tables' rows of the turn are merged by key, each table's in key
// order, so the turn's observations come out in key order too.
DbResult<void> FeedObservationWalk::read_turn(FeedTurnPlace turn) {
  count_ = 0;
  for (Table& table : tables_) {
    while (table.on_row && table.place < turn) {
      if (auto stepped = table.step(); !stepped) return stepped;
    }
  }
  for (;;) {
    const Table* first = nullptr;
    for (const Table& table : tables_) {
      if (table.in(turn) && (first == nullptr || table.key < first->key)) first = &table;
    }
    if (first == nullptr) return {};
    if (count_ == observations_.size()) observations_.emplace_back();
    FeedObservation& observation = observations_[count_++];
    clear(observation);
    observation.key.assign(first->key);
    for (Table& table : tables_) {
      while (table.in(turn) && table.key == observation.key) {
        if (auto taken = table.take(table.statement, observation); !taken) return taken;
        if (auto stepped = table.step(); !stepped) return stepped;
      }
    }
  }
}

const FeedObservation* FeedObservationWalk::shown_for(std::string_view key) const {
  const auto end = observations_.begin() + static_cast<std::ptrdiff_t>(count_);
  const auto found = std::lower_bound(observations_.begin(), end, key,
                                      [](const FeedObservation& observation, std::string_view wanted) {
                                        return std::string_view(observation.key) < wanted;
                                      });
  if (found == end || found->key != key || !holds_anything(*found)) return nullptr;
  return &*found;
}

DbResult<void> append_feed_observation(const FeedObservation& own, std::string& out) {
  if (own.row_error) return std::unexpected(*own.row_error);
  // The lists in key order, each left out when empty. No row member shares
  // a list's key, so the lists only go between the row's members.
  struct List {
    std::string_view key;
    const std::string* elements;
  };
  std::string changes;
  for (const Json& change : own.completed_changes) {
    open_element(changes);
    append_json_value(changes, restore_completed_change_write_proof(change));
  }
  const std::array<List, 5> lists = {{{"completed_changes", &changes},
                                      {"edits", &own.edits},
                                      {"files", &own.files},
                                      {"paths", &own.paths},
                                      {"queries", &own.queries}}};
  static const ObservationRowText NO_ROW;
  const ObservationRowText& row = own.has_row ? own.row : NO_ROW;
  out += '{';
  bool first = true;
  const auto open_member = [&] {
    if (!first) out += ',';
    first = false;
  };
  // Copies the row's members whose keys come before `key` (all that are
  // left, for no key) as one run of their joined texts.
  std::size_t next = 0;
  const auto row_members_before = [&](std::optional<std::string_view> key) {
    const std::size_t from = next;
    while (next < row.members.size() && (!key || row.members[next].key < *key)) ++next;
    if (next == from) return;
    const std::size_t begin = from == 0 ? 0 : row.members[from - 1].end + 1;
    open_member();
    out.append(row.text, begin, row.members[next - 1].end - begin);
  };
  for (const List& list : lists) {
    if (list.elements->empty()) continue;
    row_members_before(list.key);
    open_member();
    out += '"';
    out += list.key;
    out += "\":[";
    out += *list.elements;
    out += ']';
  }
  row_members_before(std::nullopt);
  out += '}';
  return {};
}

}  // namespace workspace_brain
