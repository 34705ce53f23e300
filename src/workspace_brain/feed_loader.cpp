#include "workspace_brain/feed_loader.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/json_columns.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/usage.hpp"

namespace workspace_brain {
namespace {

using platform::Json;
using platform::sqlite::DbResult;
using platform::sqlite::Statement;

constexpr std::string_view FEED_QUERY =
    "SELECT thread_id, turn_id, item_id, item_kind, item_role, turn_index, event_index, status, name, content, "
    "args_json, result, error, metadata_json, images_json, created_at, turn_completed_at, turn_model, "
    "token_usage_json, tool_count, observation_kind, observation_source, observation_summary, observation_code, "
    "observation_path, observation_scope, observation_query, observation_purpose, observation_mode, "
    "observation_command, terminal_status, terminal_session_id, terminal_reason, terminal_intent, input_prompt, "
    "failure_path, failure_detail, resolution, planned_item_id, searched_files, match_count, file_count, "
    "block_count, exit_code, applied, unavailable, synthetic_proof, rejected, user_rejected, internal_only, "
    "model_visible, covered_by_workspace_tree, absorbed_into_workspace_tree, post_edit_state, "
    "chat_research_needs_more_research, terminal_repair_attempt, observation_paths_json, observation_queries_json, "
    "observation_files_json, observation_edits_json, observation_completed_changes_json "
    "FROM conversation_feed_ui_v1 WHERE thread_id = ? ORDER BY turn_index ASC, event_index ASC";

enum Column : int {
  THREAD_ID, TURN_ID, ITEM_ID, ITEM_KIND, ITEM_ROLE, TURN_INDEX, EVENT_INDEX, STATUS, NAME, CONTENT, ARGS_JSON,
  RESULT, ERROR, METADATA_JSON, IMAGES_JSON, CREATED_AT, TURN_COMPLETED_AT, TURN_MODEL, TOKEN_USAGE_JSON,
  TOOL_COUNT, FIRST_OBSERVATION_TEXT,
  PLANNED_ITEM_ID = FIRST_OBSERVATION_TEXT + 18,
  FIRST_OBSERVATION_INTEGER,
  FIRST_OBSERVATION_FLAG = FIRST_OBSERVATION_INTEGER + 5,
  PATHS_JSON = FIRST_OBSERVATION_FLAG + 12,
  QUERIES_JSON, FILES_JSON, EDITS_JSON, COMPLETED_CHANGES_JSON,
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
class RowReader {
 public:
  explicit RowReader(const Statement& row) : row_(row) {}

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

    Json observation = Json::object();
    if (!read_observation(observation)) return fail();
    if (!observation.empty()) item["observation"] = std::move(observation);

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
    constexpr std::array<std::pair<std::string_view, int>, 4> LISTS = {
        {{"paths", PATHS_JSON}, {"queries", QUERIES_JSON}, {"files", FILES_JSON}, {"edits", EDITS_JSON}}};
    for (const auto& [key, column] : LISTS) {
      if (!json_member(observation, key, column, false)) return false;
    }
    std::optional<Json> changes;
    if (!parsed(COMPLETED_CHANGES_JSON, changes)) return false;
    if (changes && changes->is_array()) {
      for (auto& change : *changes) change = restore_completed_change_write_proof(std::move(change));
    }
    insert_json_value(observation, "completed_changes", std::move(changes));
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
    auto usage = usage_from_ui_row(row_, TOKEN_USAGE_JSON);
    if (!usage) {
      error_ = platform::sqlite::Error{platform::sqlite::ErrorKind::ColumnType, 0, usage.error()};
      return false;
    }
    if (*usage) metadata["usage"] = std::move(**usage);
    auto tool_count = row_.column_int64(TOOL_COUNT);
    if (!tool_count) return note(tool_count.error());
    if (*tool_count > 0) metadata["toolCount"] = *tool_count;
    return true;
  }

  const Statement& row_;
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
  auto statement = connection->query(FEED_QUERY, thread_id);
  if (!statement) return platform::fail(error_string(statement.error()));
  std::vector<Json> items;
  auto walked = statement->for_each_row([&](const Statement& row) -> DbResult<void> {
    auto item = RowReader(row).item();
    if (!item) return std::unexpected(std::move(item.error()));
    items.push_back(std::move(*item));
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  return items;
}

}  // namespace workspace_brain
