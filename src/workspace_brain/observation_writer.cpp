#include "workspace_brain/observation_writer.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "platform/text/text.hpp"
#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/json_columns.hpp"

namespace workspace_brain {
namespace {

using platform::Json;
using platform::sqlite::Connection;
using Text = std::optional<std::string>;
using Int = std::optional<std::int64_t>;

Text text_of(const Json& object, std::string_view key) { return trimmed_text_field(object, key); }
Text text_of(const Json& object, std::string_view first, std::string_view second) {
  if (auto value = text_of(object, first)) return value;
  return text_of(object, second);
}

Int int_of(const Json& object, std::string_view key) { return json_i64(platform::find_member(object, key)); }
Int int_of(const Json& object, std::string_view first, std::string_view second) {
  if (auto value = int_of(object, first)) return value;
  return int_of(object, second);
}

Int flag_of(const Json& object, std::string_view key) {
  auto value = platform::get_bool(object, key);
  if (!value) return std::nullopt;
  return *value ? 1 : 0;
}
Int flag_of(const Json& object, std::string_view first, std::string_view second) {
  if (auto value = flag_of(object, first)) return value;
  return flag_of(object, second);
}

// Array members fall through by presence: a camelCase member that is there
// at all, null included, hides its snake_case spelling.
const Json* member_by_presence(const Json& object, std::string_view first, std::string_view second) {
  if (const Json* member = platform::find_member(object, first)) return member;
  return platform::find_member(object, second);
}

std::optional<std::string> content_of(const Json& element, std::string_view first, std::string_view second) {
  auto value = platform::get_string(element, first);
  if (!value) value = platform::get_string(element, second);
  if (!value) return std::nullopt;
  std::string normalized;
  normalized.reserve(value->size());
  for (std::size_t i = 0; i < value->size(); ++i) {
    if ((*value)[i] == '\r' && i + 1 < value->size() && (*value)[i + 1] == '\n') continue;
    normalized += (*value)[i];
  }
  return normalized;
}

std::string change_kind_of(const Json& element) {
  const Json* member = platform::find_member(element, "kind");
  if (member == nullptr) member = platform::find_member(element, "operation");
  if (member == nullptr || !member->is_string()) return {};
  return std::string(platform::text::trim(member->get_ref<const std::string&>()));
}

platform::Result<void> run(platform::sqlite::DbResult<void> result) {
  if (!result) return platform::fail(error_string(result.error()));
  return {};
}

}  // namespace

platform::Result<void> write_observation_paths(Connection& connection, std::string_view storage_id,
                                               const Json* value, std::string_view relation) {
  if (value == nullptr || !value->is_array()) return {};
  std::int64_t ordinal = -1;
  for (const auto& element : *value) {
    ++ordinal;
    if (!element.is_string()) continue;
    std::string_view path = platform::text::trim(element.get_ref<const std::string&>());
    if (path.empty()) continue;
    if (auto written = run(connection.execute(
            "INSERT OR REPLACE INTO raw_event_observation_paths (storage_id, relation, ordinal, path) "
            "VALUES (?, ?, ?, ?)",
            storage_id, relation, ordinal, path));
        !written) {
      return written;
    }
  }
  return {};
}

platform::Result<void> write_observation_files(Connection& connection, std::string_view storage_id,
                                               const Json* value, std::string_view relation) {
  if (value == nullptr || !value->is_array()) return {};
  const bool completed_changes = relation == "completed_changes";
  std::int64_t ordinal = -1;
  for (const auto& element : *value) {
    ++ordinal;
    if (!element.is_object()) continue;
    static const Json NO_RANGE = Json::object();
    const Json* range = platform::find_member(element, "editRange");
    if (range == nullptr) range = platform::find_member(element, "range");
    if (range == nullptr || !range->is_object()) range = &NO_RANGE;

    Text mode = text_of(element, "mode");
    if (!mode) mode = text_of(*range, "mode");
    Int start = int_of(*range, "start", "oldStart");
    if (!start) start = int_of(element, "start", "start_line");
    Int end = int_of(*range, "end", "oldEnd");
    if (!end) end = int_of(element, "end", "end_line");
    Int content_chars = int_of(element, "contentChars", "content_bytes");
    if (!content_chars) content_chars = int_of(element, "bytes_written");

    Text old_content;
    Text new_content;
    if (completed_changes) {
      const std::string kind = platform::text::ascii_lower(change_kind_of(element));
      if (kind != "create") {
        old_content = content_of(element, "old_content", "oldContent");
        new_content = content_of(element, "new_content", "newContent");
        if (kind != "edit" && (!old_content || old_content->empty())) {
          old_content.reset();
          new_content.reset();
        }
      }
    }

    auto statement = connection.query(
        "INSERT OR REPLACE INTO raw_event_observation_files (storage_id, relation, ordinal, path, block_id, "
        "operation, mode, status, start_line, end_line, content_hash, content_chars, replacement_chars, "
        "old_content_chars, old_content, new_content) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        storage_id, relation, ordinal, text_of(element, "path"), text_of(element, "editable_block_id"),
        text_of(element, "operation", "kind"), mode, text_of(element, "status"), start, end,
        text_of(element, "contentHash", "hash"), content_chars, int_of(element, "replacementChars"),
        int_of(element, "oldContentChars"), old_content, new_content);
    if (!statement) return platform::fail(error_string(statement.error()));
    if (auto written = run(statement->for_each_row([](const platform::sqlite::Statement&) {})); !written) {
      return written;
    }
  }
  return {};
}

platform::Result<void> write_observation_blocks(Connection& connection, std::string_view storage_id,
                                                const Json* value, std::string_view relation) {
  if (value == nullptr || !value->is_array()) return {};
  std::int64_t ordinal = -1;
  for (const auto& element : *value) {
    ++ordinal;
    if (!element.is_object()) continue;
    Text block_id = text_of(element, "id", "editable_block_id");
    if (!block_id) continue;
    auto statement = connection.query(
        "INSERT OR REPLACE INTO raw_event_observation_blocks (storage_id, relation, ordinal, block_id, path, lane, "
        "kind, name, block_role, start_line, end_line, total_lines, complete_file) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        storage_id, relation, ordinal, block_id, text_of(element, "path", "file_path"), text_of(element, "lane"),
        text_of(element, "kind"), text_of(element, "name", "signature_or_header"), text_of(element, "block_role"),
        int_of(element, "start", "start_line"), int_of(element, "end", "end_line"),
        int_of(element, "totalLines", "total_lines"), flag_of(element, "completeFile", "complete_file"));
    if (!statement) return platform::fail(error_string(statement.error()));
    if (auto written = run(statement->for_each_row([](const platform::sqlite::Statement&) {})); !written) {
      return written;
    }
  }
  return {};
}

platform::Result<void> write_observation_sources(Connection& connection, std::string_view storage_id,
                                                 const Json* value) {
  if (value == nullptr || !value->is_array()) return {};
  std::int64_t ordinal = -1;
  for (const auto& element : *value) {
    ++ordinal;
    if (!element.is_object()) continue;
    Text url = text_of(element, "url");
    if (!url) continue;
    if (auto written = run(connection.execute(
            "INSERT OR REPLACE INTO raw_event_observation_sources (storage_id, ordinal, title, url) VALUES (?, ?, ?, ?)",
            storage_id, ordinal, text_of(element, "title"), url));
        !written) {
      return written;
    }
  }
  return {};
}

platform::Result<void> write_observation_entries(Connection& connection, std::string_view storage_id,
                                                 const Json* value) {
  if (value == nullptr || !value->is_array()) return {};
  std::int64_t ordinal = -1;
  for (const auto& element : *value) {
    ++ordinal;
    if (!element.is_object()) continue;
    Text path = text_of(element, "path");
    if (!path) continue;
    if (auto written = run(connection.execute(
            "INSERT OR REPLACE INTO raw_event_observation_entries (storage_id, relation, ordinal, path, kind, "
            "line_count) VALUES (?, 'expanded_entries', ?, ?, ?, ?)",
            storage_id, ordinal, path, text_of(element, "kind"), int_of(element, "lineCount", "line_count")));
        !written) {
      return written;
    }
  }
  return {};
}

platform::Result<void> write_raw_event_observation(Connection& connection, std::string_view storage_id,
                                                   const Json* observation) {
  if (observation == nullptr || !observation->is_object()) return {};
  const Json& o = *observation;
  auto statement = connection.query(
      "INSERT OR REPLACE INTO raw_event_observations (storage_id, kind, source, summary, code, path, scope, query, "
      "purpose, mode, command, terminal_status, terminal_session_id, terminal_reason, terminal_intent, "
      "input_prompt, failure_path, failure_detail, resolution, planned_item_id, searched_files, match_count, "
      "file_count, block_count, exit_code, applied, unavailable, synthetic_proof, rejected, user_rejected, "
      "internal_only, model_visible, covered_by_workspace_tree, absorbed_into_workspace_tree, post_edit_state, "
      "chat_research_needs_more_research, terminal_repair_attempt) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      storage_id, text_of(o, "kind"), text_of(o, "source"), text_of(o, "summary"), text_of(o, "code"),
      text_of(o, "path"), text_of(o, "scope"), text_of(o, "query"), text_of(o, "purpose"), text_of(o, "mode"),
      text_of(o, "command"), text_of(o, "terminalStatus"), text_of(o, "terminalSessionId"),
      text_of(o, "terminalReason"), text_of(o, "terminalIntent"), text_of(o, "inputPrompt"),
      text_of(o, "failurePath"), text_of(o, "failureDetail"), text_of(o, "resolution"),
      text_of(o, "plannedItemId", "planned_item_id"), int_of(o, "searchedFiles", "searched_files"),
      int_of(o, "matchCount", "match_count"), int_of(o, "fileCount", "file_count"),
      int_of(o, "blockCount", "block_count"), int_of(o, "exitCode"), flag_of(o, "applied"),
      flag_of(o, "unavailable"), flag_of(o, "syntheticProof"), flag_of(o, "rejected"), flag_of(o, "userRejected"),
      flag_of(o, "internalOnly"), flag_of(o, "modelVisible"), flag_of(o, "coveredByWorkspaceTree"),
      flag_of(o, "absorbedIntoWorkspaceTree"), flag_of(o, "postEditState"),
      flag_of(o, "chatResearchNeedsMoreResearch"), flag_of(o, "terminalRepairAttempt", "terminal_repair_attempt"));
  if (!statement) return platform::fail(error_string(statement.error()));
  VV_TRY(run(statement->for_each_row([](const platform::sqlite::Statement&) {})));

  const auto member = [&](std::string_view key) { return platform::find_member(o, key); };
  VV_TRY(write_observation_paths(connection, storage_id, member("paths"), "paths"));
  VV_TRY(write_observation_paths(connection, storage_id, member("queries"), "queries"));
  if (auto r = write_observation_paths(connection, storage_id,
                                       member_by_presence(o, "expandedFolders", "expanded_folders"),
                                       "expanded_folders");
      !r) {
    return r;
  }
  if (auto r = write_observation_paths(connection, storage_id,
                                       member_by_presence(o, "resolvedTargets", "resolved_targets"),
                                       "resolved_targets");
      !r) {
    return r;
  }
  for (std::string_view relation : {"files", "edits", "completed_changes"}) {
    VV_TRY(write_observation_files(connection, storage_id, member(relation), relation));
  }
  VV_TRY(write_observation_blocks(connection, storage_id, member("blocks"), "blocks"));
  if (auto r = write_observation_blocks(connection, storage_id, member_by_presence(o, "contextBlocks", "context_blocks"),
                                        "context");
      !r) {
    return r;
  }
  VV_TRY(write_observation_sources(connection, storage_id, member("sources")));
  return write_observation_entries(connection, storage_id,
                                   member_by_presence(o, "expandedEntries", "expanded_entries"));
}

}  // namespace workspace_brain
