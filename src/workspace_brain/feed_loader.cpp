#include "workspace_brain/feed_loader.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/json_columns.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/usage.hpp"

namespace workspace_brain {
namespace {

using platform::Json;
using platform::sqlite::DbResult;
using platform::sqlite::Statement;

// The feed of one thread, the rows the feed view gives for it, read without
// the view: the view builds the items of every thread before the filter
// applies and ranks every tool result of the file to find the latest ones.
// Here each branch keeps the thread's rows alone, a call's latest result is
// looked up through the (turn_id, tool_call_id) index (as the row with the
// largest event index: an ORDER BY ... LIMIT 1 there built and sorted a
// temporary b-tree for every call) and fetched by its rowid, and the
// observation
// lists are read per table afterwards (`ObservationLists`). The items are
// put in turn and event order in code: sorting the wide rows made SQLite
// spill them to a temporary file.
constexpr std::string_view FEED_ITEM_COLUMNS =
    "thread_id, turn_id, item_id, item_kind, item_role, event_index, status, name, content, args_json, result, "
    "error, metadata_json, images_json, created_at, observation_key";

// Tool calls with their latest result; results whose call is not in the
// turn (the latest of each call id alone); named tool messages; texts.
constexpr std::array<std::string_view, 4> FEED_BRANCHES = {
    R"sql(
  SELECT c.thread_id AS thread_id, c.turn_id AS turn_id, c.call_key AS item_id,
         'tool' AS item_kind, 'assistant' AS item_role, c.event_index AS event_index,
         COALESCE(lr.status, c.status, 'running') AS status,
         c.name AS name, NULL AS content, c.args_json AS args_json,
         lr.result AS result, lr.error AS error,
         COALESCE(lr.metadata_json, c.metadata_json) AS metadata_json,
         NULL AS images_json, c.created_at AS created_at,
         COALESCE(lr.storage_id, c.storage_id) AS observation_key
  FROM (SELECT e.*, COALESCE(NULLIF(e.tool_call_id, ''), e.id) AS call_key,
               (SELECT latest.row
                FROM (SELECT r.rowid AS row, max(r.event_index)
                      FROM raw_events r INDEXED BY idx_raw_events_tool_call
                      WHERE r.turn_id = e.turn_id AND r.tool_call_id = COALESCE(NULLIF(e.tool_call_id, ''), e.id)
                        AND r.type = 'tool_result') latest
                WHERE latest.row IS NOT NULL) AS latest_result
        FROM raw_events e
        WHERE e.thread_id = ?1 AND e.type = 'tool_call') c
  LEFT JOIN raw_events lr ON lr.rowid = c.latest_result
)sql",
    R"sql(
  SELECT lr.thread_id, lr.turn_id,
         COALESCE(NULLIF(lr.tool_call_id, ''), lr.id),
         'tool', 'assistant', lr.event_index,
         COALESCE(lr.status, CASE WHEN lr.error IS NOT NULL AND lr.error <> '' THEN 'error' ELSE 'done' END),
         lr.name, NULL, NULL, lr.result, lr.error, lr.metadata_json, NULL, lr.created_at,
         lr.storage_id
  FROM raw_events lr
  WHERE lr.thread_id = ?1 AND lr.type = 'tool_result'
    AND NOT EXISTS (
      SELECT 1 FROM raw_events c INDEXED BY idx_raw_events_tool_call
      WHERE c.turn_id = lr.turn_id AND c.tool_call_id = lr.tool_call_id AND c.tool_call_id <> ''
        AND c.type = 'tool_call'
    )
    AND NOT EXISTS (
      SELECT 1 FROM raw_events c
      WHERE c.turn_id = lr.turn_id AND c.id = lr.tool_call_id AND c.type = 'tool_call'
        AND (c.tool_call_id IS NULL OR c.tool_call_id = '')
    )
    AND NOT EXISTS (
      SELECT 1 FROM raw_events later INDEXED BY idx_raw_events_tool_call
      WHERE later.turn_id = lr.turn_id AND later.tool_call_id IS lr.tool_call_id AND later.type = 'tool_result'
        AND later.event_index > lr.event_index
    )
)sql",
    R"sql(
  SELECT e.thread_id, e.turn_id, e.id, 'tool', 'assistant', e.event_index,
         COALESCE(e.status, CASE WHEN e.error IS NOT NULL AND e.error <> '' THEN 'error' ELSE 'done' END),
         e.name, NULL, e.args_json, e.result, e.error, e.metadata_json, NULL, e.created_at,
         e.storage_id
  FROM raw_events e
  WHERE e.thread_id = ?1 AND e.type = 'message' AND (e.role IS NULL OR e.role = '')
    AND e.name IS NOT NULL AND e.name <> ''
)sql",
    R"sql(
  SELECT e.thread_id, e.turn_id, e.id,
         CASE
           WHEN e.type = 'system' THEN 'system'
           WHEN e.role = 'user' THEN 'user_message'
           WHEN json_valid(e.metadata_json)
                AND (json_extract(e.metadata_json, '$.reasoning') = 1
                     OR json_extract(e.metadata_json, '$.liveKind') = 'reasoning') THEN 'reasoning'
           ELSE 'assistant_text'
         END,
         CASE WHEN e.type = 'system' THEN 'system' ELSE e.role END,
         e.event_index, NULL, NULL, e.content, NULL, NULL, NULL, e.metadata_json, e.images_json,
         e.created_at, e.storage_id
  FROM raw_events e
  WHERE e.thread_id = ?1
    AND (e.type = 'system' OR (e.type = 'message' AND e.role IN ('user', 'assistant')))
    AND NOT (e.type = 'message' AND e.role = 'assistant' AND json_valid(e.metadata_json)
             AND IFNULL(json_extract(e.metadata_json, '$.ephemeralForModel') = 1, 0))
)sql",
};

constexpr std::string_view FEED_ROW = R"sql(
SELECT i.thread_id, i.turn_id, i.item_id, i.item_kind, i.item_role, t.turn_index, i.event_index, i.status,
       i.name, i.content, i.args_json, i.result, i.error, i.metadata_json, i.images_json, i.created_at,
       t.completed_at, t.model, t.token_usage_json, t.tool_count,
       o.kind, o.source, o.summary, o.code, o.path, o.scope, o.query, o.purpose, o.mode, o.command,
       o.terminal_status, o.terminal_session_id, o.terminal_reason, o.terminal_intent, o.input_prompt,
       o.failure_path, o.failure_detail, o.resolution, o.planned_item_id, o.searched_files, o.match_count,
       o.file_count, o.block_count, o.exit_code, o.applied, o.unavailable, o.synthetic_proof, o.rejected,
       o.user_rejected, o.internal_only, o.model_visible, o.covered_by_workspace_tree,
       o.absorbed_into_workspace_tree, o.post_edit_state, o.chat_research_needs_more_research,
       o.terminal_repair_attempt, i.observation_key, o.storage_id
)sql";

// Each branch is joined to its turn and observation row by itself: a join
// over the union of the branches had SQLite copy every row of the union
// into a temporary table first.
const std::string& feed_query() {
  static const std::string query = [] {
    std::string ctes = "WITH ";
    std::string rows;
    for (std::size_t i = 0; i < FEED_BRANCHES.size(); ++i) {
      const std::string name = "branch" + std::to_string(i);
      if (i > 0) {
        ctes += ",\n";
        rows += "\nUNION ALL\n";
      }
      ctes += name + "(" + std::string(FEED_ITEM_COLUMNS) + ") AS (" + std::string(FEED_BRANCHES[i]) + ")";
      rows += std::string(FEED_ROW) + " FROM " + name +
              " i JOIN turns t ON t.id = i.turn_id LEFT JOIN raw_event_observations o ON o.storage_id = "
              "i.observation_key";
    }
    return ctes + "\n" + rows;
  }();
  return query;
}

// The observation lists of the feed's items, read one table at a time and
// merged in by key, in the shapes the view's json_group_array columns had.
// An event's storage id is its turn id, ":" and its index, so the rows of a
// thread are read as one range of the primary key per turn (":" + 1 is ";"),
// instead of one look-up per key and relation. A range also holds the rows
// of a turn whose id extends this one with ":"; those are left out here, so
// that a row is read once however the turns are named.
constexpr std::string_view FEED_PATHS_QUERY =
    "SELECT p.storage_id, p.relation, p.path FROM turns t JOIN raw_event_observation_paths p "
    "ON p.storage_id >= t.id || ':' AND p.storage_id < t.id || ';' "
    "WHERE t.thread_id = ?1 AND p.relation IN ('paths', 'queries') "
    "AND instr(substr(p.storage_id, length(t.id) + 2), ':') = 0 "
    "ORDER BY p.storage_id, p.relation, p.ordinal";
constexpr std::string_view FEED_FILES_QUERY =
    "SELECT f.storage_id, f.relation, f.path, f.block_id, f.operation, f.mode, f.status, f.content_hash, "
    "f.content_chars, f.replacement_chars, f.old_content_chars FROM turns t JOIN raw_event_observation_files f "
    "ON f.storage_id >= t.id || ':' AND f.storage_id < t.id || ';' "
    "WHERE t.thread_id = ?1 AND f.relation IN ('files', 'edits', 'completed_changes') "
    "AND instr(substr(f.storage_id, length(t.id) + 2), ':') = 0 "
    "ORDER BY f.storage_id, f.relation, f.ordinal";

struct ObservationLists {
  // Items still to take these lists; the last one takes them without a copy.
  int users = 0;
  // Null until a row is added (a push makes it an array): most keys fill
  // one or two of the five lists.
  Json paths;
  Json queries;
  Json files;
  Json edits;
  Json completed_changes;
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

DbResult<void> read_paths(platform::sqlite::Connection& connection, std::string_view thread_id,
                          std::unordered_map<std::string, ObservationLists>& lists) {
  auto statement = connection.query(FEED_PATHS_QUERY, thread_id);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return statement->for_each_row([&](const Statement& row) -> DbResult<void> {
    auto key = row.column_text(0);
    if (!key) return std::unexpected(std::move(key.error()));
    auto relation = row.column_text(1);
    if (!relation) return std::unexpected(std::move(relation.error()));
    auto path = column_json(row, 2, false);
    if (!path) return std::unexpected(std::move(path.error()));
    auto& entry = lists[*key];
    (*relation == "paths" ? entry.paths : entry.queries).push_back(std::move(*path));
    return {};
  });
}

DbResult<void> read_files(platform::sqlite::Connection& connection, std::string_view thread_id,
                          std::unordered_map<std::string, ObservationLists>& lists) {
  static constexpr std::array<std::string_view, 9> KEYS = {
      "path", "editable_block_id", "operation", "mode", "status", "contentHash", "contentChars", "replacementChars",
      "oldContentChars"};
  static constexpr std::size_t FIRST_INTEGER_KEY = 6;
  auto statement = connection.query(FEED_FILES_QUERY, thread_id);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return statement->for_each_row([&](const Statement& row) -> DbResult<void> {
    auto key = row.column_text(0);
    if (!key) return std::unexpected(std::move(key.error()));
    auto relation = row.column_text(1);
    if (!relation) return std::unexpected(std::move(relation.error()));
    Json file = Json::object();
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
      auto value = column_json(row, static_cast<int>(i) + 2, i >= FIRST_INTEGER_KEY);
      if (!value) return std::unexpected(std::move(value.error()));
      file[std::string(KEYS[i])] = std::move(*value);
    }
    auto& entry = lists[*key];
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

enum Column : int {
  THREAD_ID, TURN_ID, ITEM_ID, ITEM_KIND, ITEM_ROLE, TURN_INDEX, EVENT_INDEX, STATUS, NAME, CONTENT, ARGS_JSON,
  RESULT, ERROR, METADATA_JSON, IMAGES_JSON, CREATED_AT, TURN_COMPLETED_AT, TURN_MODEL, TOKEN_USAGE_JSON,
  TOOL_COUNT, FIRST_OBSERVATION_TEXT,
  PLANNED_ITEM_ID = FIRST_OBSERVATION_TEXT + 18,
  FIRST_OBSERVATION_INTEGER,
  FIRST_OBSERVATION_FLAG = FIRST_OBSERVATION_INTEGER + 5,
  OBSERVATION_KEY = FIRST_OBSERVATION_FLAG + 12,
  // Null when the item has no observation row: its columns are all null then.
  OBSERVATION_ROW,
};

constexpr std::array<std::string_view, 18> OBSERVATION_TEXT_KEYS = {
    "kind",    "source",         "summary",           "code",           "path",           "scope",
    "query",   "purpose",        "mode",              "command",        "terminalStatus", "terminalSessionId",
    "terminalReason", "terminalIntent", "inputPrompt", "failurePath",   "failureDetail",  "resolution"};
constexpr std::array<std::string_view, 5> OBSERVATION_INTEGER_KEYS = {"searchedFiles", "matchCount", "fileCount",
                                                                      "blockCount", "exitCode"};
constexpr std::array<std::string_view, 12> OBSERVATION_FLAG_KEYS = {
    "applied",      "unavailable",  "syntheticProof",         "rejected",
    "userRejected", "internalOnly", "modelVisible",           "coveredByWorkspaceTree",
    "absorbedIntoWorkspaceTree", "postEditState", "chatResearchNeedsMoreResearch", "terminalRepairAttempt"};

std::string_view feed_type_of(std::string_view item_kind) {
  if (item_kind == "tool") return "tool";
  if (item_kind == "system") return "system";
  if (item_kind == "user_message") return "user";
  return "text";
}

// Reads one feed row into an item; the first unreadable column ends it.
// The last turn usage read, with the text it was read from.
struct UsageMemo {
  bool read = false;
  std::optional<std::string> text;
  std::optional<Json> usage;
};

class RowReader {
 public:
  RowReader(const Statement& row, UsageMemo& usage_memo) : row_(row), usage_memo_(usage_memo) {}

  DbResult<Json> item() {
    Json item = Json::object();
    auto kind = text(ITEM_KIND);
    auto role = text(ITEM_ROLE);
    auto turn_id = text(TURN_ID);
    auto item_id = text(ITEM_ID);
    auto thread_id = text(THREAD_ID);
    auto turn_index = row_.column_int64(TURN_INDEX);
    auto event_index = row_.column_int64(EVENT_INDEX);
    if (!kind) return std::unexpected(kind.error());
    if (!role) return std::unexpected(role.error());
    if (!turn_id) return std::unexpected(turn_id.error());
    if (!item_id) return std::unexpected(item_id.error());
    if (!thread_id) return std::unexpected(thread_id.error());
    if (!turn_index) return std::unexpected(turn_index.error());
    if (!event_index) return std::unexpected(event_index.error());
    item["id"] = *item_id;
    item["threadId"] = *thread_id;
    item["turnId"] = *turn_id;
    item["turnOrdinal"] = *turn_index;
    item["eventIndex"] = *event_index;
    item["type"] = feed_type_of(*kind);
    item["role"] = *role;

    if (!optional_text(item, "content", CONTENT)) return fail();
    if (!json_member(item, "images", IMAGES_JSON, false)) return fail();
    if (!optional_text(item, "name", NAME) || !optional_text(item, "status", STATUS)) return fail();
    if (!json_member(item, "args", ARGS_JSON, true)) return fail();
    if (!optional_text(item, "result", RESULT) || !optional_text(item, "error", ERROR) ||
        !optional_text(item, "createdAt", CREATED_AT)) {
      return fail();
    }

    auto no_observation = row_.is_null(OBSERVATION_ROW);
    if (!no_observation) return std::unexpected(no_observation.error());
    if (!*no_observation) {
      Json observation = Json::object();
      if (!read_observation(observation)) return fail();
      if (!observation.empty()) item["observation"] = std::move(observation);
    }

    Json metadata = Json::object();
    if (!read_metadata(metadata, *role == "assistant")) return fail();
    if (!metadata.empty()) item["metadata"] = std::move(metadata);

    if (*kind == "tool") lift_paint_face_from_metadata(item);
    return item;
  }

 private:
  DbResult<std::string> text(int column) { return row_.column_text(column); }

  std::unexpected<platform::sqlite::Error> fail() { return std::unexpected(std::move(error_)); }

  bool note(const platform::sqlite::Error& error) {
    error_ = error;
    return false;
  }

  bool optional_text(Json& object, std::string_view key, int column) {
    auto value = row_.column_optional_text(column);
    if (!value) return note(value.error());
    insert_optional_string(object, key, std::move(*value));
    return true;
  }

  bool parsed(int column, std::optional<Json>& out) {
    auto value = row_.column_optional_text(column);
    if (!value) return note(value.error());
    out = json_column(*value);
    return true;
  }

  bool json_member(Json& object, std::string_view key, int column, bool compact) {
    std::optional<Json> value;
    if (!parsed(column, value)) return false;
    if (value && compact) value = compact_ui_payload(std::move(*value));
    insert_json_value(object, key, std::move(value));
    return true;
  }

  bool read_observation(Json& observation) {
    for (std::size_t i = 0; i < OBSERVATION_TEXT_KEYS.size(); ++i) {
      if (!optional_text(observation, OBSERVATION_TEXT_KEYS[i], FIRST_OBSERVATION_TEXT + static_cast<int>(i))) {
        return false;
      }
    }
    auto planned = row_.column_optional_text(PLANNED_ITEM_ID);
    if (!planned) return note(planned.error());
    insert_optional_string(observation, "plannedItemId", *planned);
    insert_optional_string(observation, "planned_item_id", *planned);
    for (std::size_t i = 0; i < OBSERVATION_INTEGER_KEYS.size(); ++i) {
      auto value = row_.column_optional_int64(FIRST_OBSERVATION_INTEGER + static_cast<int>(i));
      if (!value) return note(value.error());
      insert_optional_number(observation, OBSERVATION_INTEGER_KEYS[i], *value);
    }
    for (std::size_t i = 0; i < OBSERVATION_FLAG_KEYS.size(); ++i) {
      auto value = row_.column_optional_int64(FIRST_OBSERVATION_FLAG + static_cast<int>(i));
      if (!value) return note(value.error());
      insert_optional_bool(observation, OBSERVATION_FLAG_KEYS[i],
                           *value ? std::optional<bool>(**value != 0) : std::nullopt);
    }
    return true;
  }

  bool read_metadata(Json& metadata, bool assistant) {
    std::optional<Json> own;
    if (!parsed(METADATA_JSON, own)) return false;
    if (own && own->is_object()) metadata = std::move(*own);
    if (!assistant) return true;
    auto completed = row_.column_optional_text(TURN_COMPLETED_AT);
    if (!completed) return note(completed.error());
    if (*completed) metadata["turnCompletedAt"] = **completed;
    auto model = row_.column_optional_text(TURN_MODEL);
    if (!model) return note(model.error());
    if (*model) metadata["model"] = **model;
    // Every assistant item of a turn carries the turn's usage: it is read
    // once for a run of rows with the same text.
    auto usage_text = row_.column_optional_text(TOKEN_USAGE_JSON);
    if (!usage_text || !usage_memo_.read || usage_memo_.text != *usage_text) {
      auto usage = usage_from_ui_row(row_, TOKEN_USAGE_JSON);
      if (!usage) {
        error_ = platform::sqlite::Error{platform::sqlite::ErrorKind::ColumnType, 0, usage.error()};
        return false;
      }
      usage_memo_ = {true, std::move(*usage_text), std::move(*usage)};
    }
    if (usage_memo_.usage) metadata["usage"] = *usage_memo_.usage;
    auto tool_count = row_.column_int64(TOOL_COUNT);
    if (!tool_count) return note(tool_count.error());
    if (*tool_count > 0) metadata["toolCount"] = *tool_count;
    return true;
  }

  const Statement& row_;
  UsageMemo& usage_memo_;
  platform::sqlite::Error error_;
};

std::optional<std::string> non_blank_trimmed(const Json& object, std::string_view key) {
  return trimmed_text_field(object, key);
}

}  // namespace

void lift_paint_face_from_metadata(Json& item) {
  const Json* metadata = platform::find_member(item, "metadata");
  if (metadata == nullptr) return;
  const auto label = non_blank_trimmed(*metadata, "label");
  const auto wire_kind = non_blank_trimmed(*metadata, "wireKind");
  if (label && !non_blank_trimmed(item, "label")) item["label"] = *label;
  if (wire_kind && !non_blank_trimmed(item, "wireKind")) item["wireKind"] = *wire_kind;
}

Json restore_completed_change_write_proof(Json change) {
  if (!change.is_object()) return change;
  if (!non_blank_trimmed(change, "kind")) {
    change["kind"] = non_blank_trimmed(change, "operation").value_or("edit");
  }
  if (json_i64(platform::find_member(change, "content_bytes"))) return change;
  if (auto chars = json_i64(platform::find_member(change, "contentChars")); chars && *chars > 0) {
    change["content_bytes"] = *chars;
    change["bytes_written"] = *chars;
  }
  return change;
}

platform::Result<std::vector<Json>> load_feed(const std::filesystem::path& database, std::string_view thread_id) {
  auto connection = open(database);
  if (!connection) return platform::fail(connection.error());
  auto statement = connection->query(feed_query(), thread_id);
  if (!statement) return platform::fail(error_string(statement.error()));
  struct Read {
    std::int64_t turn_index;
    std::int64_t event_index;
    Json item;
    std::optional<std::string> key;
  };
  std::vector<Read> read;
  read.reserve(1024);
  UsageMemo usage_memo;
  auto walked = statement->for_each_row([&](const Statement& row) -> DbResult<void> {
    auto item = RowReader(row, usage_memo).item();
    if (!item) return std::unexpected(std::move(item.error()));
    auto key = row.column_optional_text(OBSERVATION_KEY);
    if (!key) return std::unexpected(std::move(key.error()));
    // Both were read as integers by the row reader already.
    read.push_back({*row.column_int64(TURN_INDEX), *row.column_int64(EVENT_INDEX), std::move(*item), std::move(*key)});
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  std::stable_sort(read.begin(), read.end(), [](const Read& a, const Read& b) {
    return a.turn_index != b.turn_index ? a.turn_index < b.turn_index : a.event_index < b.event_index;
  });
  std::vector<Json> items;
  items.reserve(read.size());
  std::vector<std::optional<std::string>> keys;
  keys.reserve(read.size());
  for (auto& entry : read) {
    items.push_back(std::move(entry.item));
    keys.push_back(std::move(entry.key));
  }
  read.clear();
  if (items.empty()) return items;

  std::unordered_map<std::string, ObservationLists> lists;
  if (auto read = read_paths(*connection, thread_id, lists); !read) return platform::fail(error_string(read.error()));
  if (auto read = read_files(*connection, thread_id, lists); !read) return platform::fail(error_string(read.error()));
  std::vector<ObservationLists*> own_lists(items.size(), nullptr);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!keys[i]) continue;
    auto found = lists.find(*keys[i]);
    if (found == lists.end()) continue;
    own_lists[i] = &found->second;
    ++found->second.users;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (own_lists[i] == nullptr) continue;
    ObservationLists& own = *own_lists[i];
    // Two items can share a key (a call and its result): each gets the
    // lists, and only the last one takes them instead of a copy.
    const bool last = --own.users == 0;
    const auto give = [last](Json& list) -> std::optional<Json> {
      if (list.empty()) return std::nullopt;
      if (last) return std::move(list);
      return list;
    };
    Json& item = items[i];
    Json observation = Json::object();
    if (auto existing = item.find("observation"); existing != item.end()) observation = std::move(*existing);
    insert_json_value(observation, "paths", give(own.paths));
    insert_json_value(observation, "queries", give(own.queries));
    insert_json_value(observation, "files", give(own.files));
    insert_json_value(observation, "edits", give(own.edits));
    if (auto changes = give(own.completed_changes)) {
      for (auto& change : *changes) change = restore_completed_change_write_proof(std::move(change));
      insert_json_value(observation, "completed_changes", std::move(changes));
    }
    if (!observation.empty()) item["observation"] = std::move(observation);
  }
  return items;
}

}  // namespace workspace_brain
