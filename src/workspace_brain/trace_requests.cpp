#include "workspace_brain/trace_requests.hpp"

#include <array>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "platform/hashes/hashes.hpp"
#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/json_columns.hpp"
#include "workspace_brain/schema_checks.hpp"

namespace workspace_brain {
namespace {

using platform::Json;
using platform::sqlite::Connection;
using platform::sqlite::Statement;
using platform::sqlite::StatementCache;

// The members of a trace that hold a request body: the request of a model
// call, and the body a failed or side call was about to send.
constexpr std::array<std::string_view, 2> BODY_MEMBERS = {"rawRequestBody", "requestBody"};
constexpr std::string_view MESSAGES = "messages";
constexpr std::string_view TOOLS = "tools";

constexpr std::string_view SHARED_META_KEY = "sharedModelCallRequests";
constexpr std::string_view DAMAGED_PART_TEXT = "a stored request part is missing or damaged";

// A part is counted once per trace that uses it, however often that trace
// repeats it; json_tree lists every id of the trace's parts record, and IN
// makes them distinct. The counts live in a narrow table of their own: a
// trace touches the count of every message it sent, and counts kept beside
// the message texts would make each new trace rewrite most of those pages.
constexpr std::string_view SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS model_call_request_parts (
  id INTEGER PRIMARY KEY,
  sha256 TEXT NOT NULL UNIQUE,
  part_json TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS model_call_request_part_uses (
  part_id INTEGER PRIMARY KEY,
  trace_count INTEGER NOT NULL DEFAULT 0
);

CREATE TRIGGER IF NOT EXISTS model_call_request_parts_counted
AFTER INSERT ON model_call_request_parts
BEGIN
  INSERT OR IGNORE INTO model_call_request_part_uses (part_id) VALUES (NEW.id);
END;

CREATE TRIGGER IF NOT EXISTS model_call_traces_take_request_parts
AFTER INSERT ON model_call_traces WHEN NEW.request_parts_json IS NOT NULL
BEGIN
  UPDATE model_call_request_part_uses SET trace_count = trace_count + 1
  WHERE part_id IN (SELECT atom FROM json_tree(NEW.request_parts_json) WHERE type = 'integer');
END;

CREATE TRIGGER IF NOT EXISTS model_call_traces_release_request_parts
AFTER DELETE ON model_call_traces WHEN OLD.request_parts_json IS NOT NULL
BEGIN
  UPDATE model_call_request_part_uses SET trace_count = trace_count - 1
  WHERE part_id IN (SELECT atom FROM json_tree(OLD.request_parts_json) WHERE type = 'integer');
  DELETE FROM model_call_request_parts WHERE id IN (
    SELECT part_id FROM model_call_request_part_uses WHERE trace_count <= 0
    AND part_id IN (SELECT atom FROM json_tree(OLD.request_parts_json) WHERE type = 'integer'));
  DELETE FROM model_call_request_part_uses WHERE trace_count <= 0
  AND part_id IN (SELECT atom FROM json_tree(OLD.request_parts_json) WHERE type = 'integer');
END;

CREATE TRIGGER IF NOT EXISTS model_call_traces_move_request_parts
AFTER UPDATE OF request_parts_json ON model_call_traces
BEGIN
  UPDATE model_call_request_part_uses SET trace_count = trace_count + 1
  WHERE part_id IN (SELECT atom FROM json_tree(NEW.request_parts_json) WHERE type = 'integer');
  UPDATE model_call_request_part_uses SET trace_count = trace_count - 1
  WHERE part_id IN (SELECT atom FROM json_tree(OLD.request_parts_json) WHERE type = 'integer');
  DELETE FROM model_call_request_parts WHERE id IN (
    SELECT part_id FROM model_call_request_part_uses WHERE trace_count <= 0
    AND part_id IN (SELECT atom FROM json_tree(OLD.request_parts_json) WHERE type = 'integer'));
  DELETE FROM model_call_request_part_uses WHERE trace_count <= 0
  AND part_id IN (SELECT atom FROM json_tree(OLD.request_parts_json) WHERE type = 'integer');
END;
)sql";

constexpr std::string_view PUT_PART_SQL = "INSERT INTO model_call_request_parts (sha256, part_json) VALUES (?1, ?2)";
constexpr std::string_view PART_ID_SQL = "SELECT id, part_json FROM model_call_request_parts WHERE sha256 = ?1";
constexpr std::string_view PARTS_OF_TRACE_SQL =
    "SELECT id, part_json FROM model_call_request_parts "
    "WHERE id IN (SELECT atom FROM json_tree(?1) WHERE type = 'integer')";

Json* member_of(Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Most parts of a new call were stored by earlier calls, so the lookup
// comes first and the insert only for a part never seen.
platform::Result<std::int64_t> stored_part_id(StatementCache& statements, const Json& part) {
  const std::string text = json_string(part);
  auto hash = platform::hashes::sha256_hex(text);
  if (!hash) return platform::fail(hash.error());
  auto found = statements.query(PART_ID_SQL, *hash);
  if (!found) return platform::fail(error_string(found.error()));
  std::optional<std::int64_t> id;
  bool same_text = false;
  auto walked = (*found)->for_each_row([&](const Statement& row) -> platform::sqlite::DbResult<void> {
    auto number = row.column_int64(0);
    if (!number) return std::unexpected(std::move(number.error()));
    auto stored = row.column_text(1);
    if (!stored) return std::unexpected(std::move(stored.error()));
    id = *number;
    same_text = *stored == text;
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  if (!id) {
    VV_TRY(db(statements.execute(PUT_PART_SQL, *hash, text)));
    return statements.connection().last_insert_rowid();
  }
  // A part under the same digest but other text was altered by hand; the
  // request would not come back as sent.
  if (!same_text) return platform::fail(std::string(DAMAGED_PART_TEXT));
  return *id;
}

// Moves the messages and tool list of one body into parts, leaving the frame.
platform::Result<Json> split_body(StatementCache& statements, Json& body) {
  Json ids = Json::object();
  if (Json* messages = member_of(body, MESSAGES); messages != nullptr && messages->is_array()) {
    Json list = Json::array();
    for (const Json& message : *messages) list.push_back(VV_TRY(stored_part_id(statements, message)));
    ids[std::string(MESSAGES)] = std::move(list);
    body.erase(std::string(MESSAGES));
  }
  if (Json* tools = member_of(body, TOOLS); tools != nullptr && tools->is_array()) {
    ids[std::string(TOOLS)] = VV_TRY(stored_part_id(statements, *tools));
    body.erase(std::string(TOOLS));
  }
  return ids;
}

platform::Result<std::unordered_map<std::int64_t, Json>> parts_of(Connection& connection, const std::string& ids) {
  auto statement = connection.query(PARTS_OF_TRACE_SQL, ids);
  if (!statement) return platform::fail(error_string(statement.error()));
  std::unordered_map<std::int64_t, Json> parts;
  auto walked = statement->for_each_row([&](const Statement& row) -> platform::sqlite::DbResult<void> {
    auto id = row.column_int64(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto text = row.column_optional_text(1);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto part = json_column(*text)) parts.emplace(*id, std::move(*part));
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  return parts;
}

platform::Result<Json> part_by_id(const std::unordered_map<std::int64_t, Json>& parts, const Json& id) {
  const std::optional<std::int64_t> number = json_i64(&id);
  auto found = number ? parts.find(*number) : parts.end();
  if (found == parts.end()) return platform::fail(std::string(DAMAGED_PART_TEXT));
  return found->second;
}

// Puts the parts back into one body's frame.
platform::Result<void> join_body(const std::unordered_map<std::int64_t, Json>& parts, const Json& ids, Json& body) {
  if (!ids.is_object() || !body.is_object()) return platform::fail(std::string(DAMAGED_PART_TEXT));
  if (const Json* messages = platform::find_member(ids, MESSAGES)) {
    if (!messages->is_array()) return platform::fail(std::string(DAMAGED_PART_TEXT));
    Json list = Json::array();
    for (const Json& id : *messages) list.push_back(VV_TRY(part_by_id(parts, id)));
    body[std::string(MESSAGES)] = std::move(list);
  }
  if (const Json* tools = platform::find_member(ids, TOOLS)) body[std::string(TOOLS)] = VV_TRY(part_by_id(parts, *tools));
  return {};
}

struct UnsharedTrace {
  std::string storage_id;
  std::string trace_json;
};

}  // namespace


platform::Result<StoredTraceText> store_trace_requests(StatementCache& statements, const Json& trace) {
  if (!trace.is_object()) return StoredTraceText{json_string(trace), std::nullopt};
  Json frame = trace;
  Json ids = Json::object();
  for (std::string_view member : BODY_MEMBERS) {
    Json* body = member_of(frame, member);
    if (body == nullptr || !body->is_object()) continue;
    Json split = VV_TRY(split_body(statements, *body));
    if (!split.empty()) ids[std::string(member)] = std::move(split);
  }
  if (ids.empty()) return StoredTraceText{json_string(trace), std::nullopt};
  return StoredTraceText{json_string(frame), json_string(ids)};
}

platform::Result<std::optional<Json>> load_stored_trace(Connection& connection, std::string_view trace_json,
                                                        const std::optional<std::string>& request_parts_json) {
  std::optional<Json> trace = json_column(std::string(trace_json));
  if (!trace || !request_parts_json) return trace;
  const std::optional<Json> ids = json_column(*request_parts_json);
  if (!ids || !ids->is_object() || !trace->is_object()) return platform::fail(std::string(DAMAGED_PART_TEXT));
  const auto parts = VV_TRY(parts_of(connection, *request_parts_json));
  for (const auto& [member, body_ids] : ids->items()) {
    Json* body = member_of(*trace, member);
    if (body == nullptr) return platform::fail(std::string(DAMAGED_PART_TEXT));
    VV_TRY(join_body(parts, body_ids, *body));
  }
  return trace;
}

platform::Result<void> share_trace_requests_once(Connection& connection) {
  auto shared = read_meta(connection, SHARED_META_KEY);
  if (shared && *shared && **shared == Json(true)) return {};

  auto transaction = platform::sqlite::Transaction::begin(connection);
  if (!transaction) return platform::fail(error_string(transaction.error()));
  // Another connection may have done the work while this one waited.
  shared = read_meta(connection, SHARED_META_KEY);
  if (shared && *shared && **shared == Json(true)) return {};
  VV_TRY(ensure_column(connection, "model_call_traces", "request_parts_json"));
  VV_TRY(db(connection.execute(SCHEMA)));

  // The rows are listed first and rewritten one at a time: a statement
  // should not walk a table it is changing.
  std::vector<std::string> unshared;
  {
    auto listed = connection.query(
        "SELECT storage_id FROM model_call_traces WHERE request_parts_json IS NULL AND trace_json LIKE '%equestBody%'");
    if (!listed) return platform::fail(error_string(listed.error()));
    auto walked = listed->for_each_row([&](const Statement& row) -> platform::sqlite::DbResult<void> {
      auto id = row.column_text(0);
      if (!id) return std::unexpected(std::move(id.error()));
      unshared.push_back(std::move(*id));
      return {};
    });
    if (!walked) return platform::fail(error_string(walked.error()));
  }
  StatementCache statements(connection);
  for (const std::string& storage_id : unshared) {
    auto read = statements.query("SELECT trace_json FROM model_call_traces WHERE storage_id = ?1", storage_id);
    if (!read) return platform::fail(error_string(read.error()));
    std::optional<std::string> text;
    auto walked = (*read)->for_each_row([&](const Statement& row) -> platform::sqlite::DbResult<void> {
      auto column = row.column_text(0);
      if (!column) return std::unexpected(std::move(column.error()));
      text = std::move(*column);
      return {};
    });
    if (!walked) return platform::fail(error_string(walked.error()));
    // Text that is not JSON is left as it is: there is nothing to share.
    const std::optional<Json> trace = text ? json_column(*text) : std::nullopt;
    if (!trace) continue;
    StoredTraceText stored = VV_TRY(store_trace_requests(statements, *trace));
    if (!stored.request_parts_json) continue;
    VV_TRY(db(statements.execute(
        "UPDATE model_call_traces SET trace_json = ?1, request_parts_json = ?2 WHERE storage_id = ?3",
        stored.trace_json, *stored.request_parts_json, storage_id)));
  }
  VV_TRY(write_meta(connection, SHARED_META_KEY, Json(true)));
  return db(transaction->commit());
}

}  // namespace workspace_brain
