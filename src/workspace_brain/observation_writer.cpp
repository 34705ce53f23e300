/*
 * Flattens an observation object into rows for six tables and writes them. observation_rows does
 * the first step without a database: it accepts several spellings of a member, trims texts and
 * drops unusable elements, and gives each row its values in the column order of the matching
 * INSERT. The write step then binds the storage id in front of those values, which is why the rows
 * themselves don't carry it. The render functions, INSERT_SQL and the reader's column lists
 * describe the same tables and must agree.
 */
#include "workspace_brain/observation_writer.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/text/text.hpp"
#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/json_columns.hpp"

namespace workspace_brain {
namespace {

using platform::Json;
using Text = std::optional<std::string>;
using Int = std::optional<std::int64_t>;

Text text_of(const Json& object, std::string_view key) { return trimmed_text_field(object, key); }
Text text_of(const Json& object, std::string_view first, std::string_view second) {
  // A first spelling that is blank or not a string counts as missing: {"id":"
  // ","editable_block_id":"b1"} gives "b1".
  if (auto value = text_of(object, first)) return value;
  return text_of(object, second);
}

// Only whole numbers that fit 64 signed bits count. A float such as 12.0 gives nothing, so the
// second spelling is tried.
Int int_of(const Json& object, std::string_view key) { return json_i64(platform::find_member(object, key)); }
Int int_of(const Json& object, std::string_view first, std::string_view second) {
  if (auto value = int_of(object, first)) return value;
  return int_of(object, second);
}

// Flags are stored as 1 and 0. A missing flag stays NULL, which the reader can tell apart from a
// stored false.
Int flag_of(const Json& object, std::string_view key) {
  auto value = platform::get_bool(object, key);
  if (!value) return std::nullopt;
  return *value ? 1 : 0;
}
Int flag_of(const Json& object, std::string_view first, std::string_view second) {
  // Tests presence, not truth: a 0 under the first spelling is returned and the second is not
  // looked at.
  if (auto value = flag_of(object, first)) return value;
  return flag_of(object, second);
}

// Array members fall through by presence: a camelCase member that is there
// at all, null included, hides its snake_case spelling.
const Json* member_by_presence(const Json& object, std::string_view first, std::string_view second) {
  if (const Json* member = platform::find_member(object, first)) return member;
  return platform::find_member(object, second);
}

// File text is kept as it is, blanks included, except that CR LF becomes LF. A CR that no LF
// follows stays: "a\r\nb\rc" gives "a\nb\rc". An empty string is a present value and differs from
// a missing one, which render_files depends on.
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

// Here "kind" comes before "operation", while the stored operation column looks at them the other
// way round. The choice goes by presence: a "kind" that is not a string gives an empty result even
// when "operation" holds a text.
std::string change_kind_of(const Json& element) {
  const Json* member = platform::find_member(element, "kind");
  if (member == nullptr) member = platform::find_member(element, "operation");
  if (member == nullptr || !member->is_string()) return {};
  return std::string(platform::text::trim(member->get_ref<const std::string&>()));
}

void add_row(ObservationRows& rows, ObservationTable table, std::vector<SqlValue> values) {
  rows.push_back({table, std::move(values)});
}

void render_paths(ObservationRows& rows, const Json* value, std::string_view relation) {
  if (value == nullptr || !value->is_array()) return;
  std::int64_t ordinal = -1;
  for (const auto& element : *value) {
    // Counts skipped elements too, so an ordinal is the position in the source array. From ["a", "
    // ", "b"] the rows get 0 and 2; the reader sorts by ordinal and gives back ["a", "b"]. The
    // other render functions count the same way.
    ++ordinal;
    if (!element.is_string()) continue;
    std::string_view path = platform::text::trim(element.get_ref<const std::string&>());
    if (path.empty()) continue;
    add_row(rows, ObservationTable::Paths, {std::string(relation), ordinal, std::string(path)});
  }
}

// Serves all three file relations with one row shape. No member is required, so even an element
// without a path gets a row; only elements that are not objects are skipped.
void render_files(ObservationRows& rows, const Json* value, std::string_view relation) {
  if (value == nullptr || !value->is_array()) return;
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
    // Each end of the range falls back on its own. With
    // {"editRange":{"start":5},"start":1,"end":9} the start is 5 from the range and the end is 9
    // from the element.
    Int start = int_of(*range, "start", "oldStart");
    if (!start) start = int_of(element, "start", "start_line");
    Int end = int_of(*range, "end", "oldEnd");
    if (!end) end = int_of(element, "end", "end_line");
    // Three spellings share one column, tried in this order, and the first whole number wins.
    Int content_chars = int_of(element, "contentChars", "content_bytes");
    if (!content_chars) content_chars = int_of(element, "bytes_written");

    Text old_content;
    Text new_content;
    Text disk_diff;
    if (completed_changes) {
      disk_diff = content_of(element, "disk_diff", "diskDiff");
      const std::string kind = platform::text::ascii_lower(change_kind_of(element));
      // A creation keeps only its diff, and both texts stay NULL. An edit keeps whichever texts it
      // has. For any other kind, an unnamed one included, the texts are kept only with a non-empty
      // old text: a "delete" with old text "x" keeps both, while with "" or none both become NULL.
      if (kind != "create") {
        old_content = content_of(element, "old_content", "oldContent");
        new_content = content_of(element, "new_content", "newContent");
        if (kind != "edit" && (!old_content || old_content->empty())) {
          old_content.reset();
          new_content.reset();
        }
      }
    }
    // The texts of a completed change stay NULL for the other two relations. The values follow the
    // column list of the files INSERT after storage_id.
    add_row(rows, ObservationTable::Files,
            {std::string(relation), ordinal, sql_value(text_of(element, "path")),
             sql_value(text_of(element, "editable_block_id")), sql_value(text_of(element, "operation", "kind")),
             sql_value(std::move(mode)), sql_value(text_of(element, "status")), sql_value(start), sql_value(end),
             sql_value(text_of(element, "contentHash", "hash")), sql_value(content_chars),
             sql_value(int_of(element, "replacementChars")), sql_value(int_of(element, "oldContentChars")),
             sql_value(std::move(old_content)), sql_value(std::move(new_content)), sql_value(std::move(disk_diff))});
  }
}

void render_blocks(ObservationRows& rows, const Json* value, std::string_view relation) {
  if (value == nullptr || !value->is_array()) return;
  std::int64_t ordinal = -1;
  for (const auto& element : *value) {
    ++ordinal;
    if (!element.is_object()) continue;
    Text block_id = text_of(element, "id", "editable_block_id");
    // A block without an id under either name is dropped, but its ordinal stays used.
    if (!block_id) continue;
    // edit_mode and content are never written: NULL, as a fresh row has them.
    add_row(rows, ObservationTable::Blocks,
            {std::string(relation), ordinal, std::move(*block_id), sql_value(text_of(element, "path", "file_path")),
             sql_value(text_of(element, "lane")), sql_value(text_of(element, "kind")),
             sql_value(text_of(element, "name", "signature_or_header")), sql_value(text_of(element, "block_role")),
             sql_value(int_of(element, "start", "start_line")), sql_value(int_of(element, "end", "end_line")),
             sql_value(int_of(element, "totalLines", "total_lines")),
             sql_value(flag_of(element, "completeFile", "complete_file")), SqlValue(), SqlValue()});
  }
}

void render_sources(ObservationRows& rows, const Json* value) {
  if (value == nullptr || !value->is_array()) return;
  std::int64_t ordinal = -1;
  for (const auto& element : *value) {
    ++ordinal;
    if (!element.is_object()) continue;
    Text url = text_of(element, "url");
    // The url is what makes a source worth a row; the title may be NULL.
    if (!url) continue;
    add_row(rows, ObservationTable::Sources, {ordinal, sql_value(text_of(element, "title")), std::move(*url)});
  }
}

void render_entries(ObservationRows& rows, const Json* value) {
  if (value == nullptr || !value->is_array()) return;
  std::int64_t ordinal = -1;
  for (const auto& element : *value) {
    ++ordinal;
    if (!element.is_object()) continue;
    Text path = text_of(element, "path");
    if (!path) continue;
    // The relation is fixed, and it has to match the text the reader's entries queries filter on.
    add_row(rows, ObservationTable::Entries,
            {std::string("expanded_entries"), ordinal, std::move(*path), sql_value(text_of(element, "kind")),
             sql_value(int_of(element, "lineCount", "line_count"))});
  }
}

// Indexed by the numeric value of ObservationTable, so the order of the statements must follow
// that enum. In each one the first parameter is the storage id and the rest take the row's values
// in order. OR REPLACE lets a row with an already stored key take the old one's place instead of
// failing.
constexpr std::string_view INSERT_SQL[] = {
    "INSERT OR REPLACE INTO raw_event_observations (storage_id, kind, source, summary, code, path, scope, query, "
    "purpose, mode, command, terminal_status, terminal_session_id, terminal_reason, terminal_intent, "
    "input_prompt, failure_path, failure_detail, resolution, planned_item_id, searched_files, match_count, "
    "file_count, block_count, exit_code, applied, unavailable, synthetic_proof, rejected, user_rejected, "
    "internal_only, model_visible, covered_by_workspace_tree, absorbed_into_workspace_tree, post_edit_state, "
    "chat_research_needs_more_research, terminal_repair_attempt) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "INSERT OR REPLACE INTO raw_event_observation_paths (storage_id, relation, ordinal, path) VALUES (?, ?, ?, ?)",
    "INSERT OR REPLACE INTO raw_event_observation_files (storage_id, relation, ordinal, path, block_id, "
    "operation, mode, status, start_line, end_line, content_hash, content_chars, replacement_chars, "
    "old_content_chars, old_content, new_content, disk_diff) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "?, ?)",
    "INSERT OR REPLACE INTO raw_event_observation_blocks (storage_id, relation, ordinal, block_id, path, lane, "
    "kind, name, block_role, start_line, end_line, total_lines, complete_file, edit_mode, content) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "INSERT OR REPLACE INTO raw_event_observation_sources (storage_id, ordinal, title, url) VALUES (?, ?, ?, ?)",
    "INSERT OR REPLACE INTO raw_event_observation_entries (storage_id, relation, ordinal, path, kind, "
    "line_count) VALUES (?, ?, ?, ?, ?, ?)",
};

// Writes the rows in the order given and stops at the first error. It opens no transaction itself,
// so whether the earlier rows are kept after a failure is up to the caller's.
platform::Result<void> write_rows(platform::sqlite::StatementCache& statements, std::string_view storage_id,
                                  const ObservationRows& rows) {
  for (const auto& row : rows) {
    auto statement = statements.get(INSERT_SQL[static_cast<int>(row.table)]);
    if (!statement) return platform::fail(error_string(statement.error()));
    VV_TRY(db(bind_row(**statement, storage_id, row.values)));
    // An INSERT gives no rows; the empty callback is there to run the statement and get its error.
    VV_TRY(db((*statement)->for_each_row([](const platform::sqlite::Statement&) {})));
  }
  return {};
}

}  // namespace

SqlValue sql_value(std::optional<std::string> text) { return text ? SqlValue(std::move(*text)) : SqlValue(); }
SqlValue sql_value(std::optional<std::int64_t> number) { return number ? SqlValue(*number) : SqlValue(); }

// Two kinds of nothing are kept apart: no result means the column could not be read, while a
// result holding an empty SqlValue means it was NULL. The kind 'I' reads an integer, and any other
// letter reads text.
std::optional<SqlValue> stored_sql_value(const platform::sqlite::Statement& row, int column, char kind) {
  auto null = row.is_null(column);
  if (!null) return std::nullopt;
  if (*null) return SqlValue();
  if (kind == 'I') {
    auto number = row.column_int64(column);
    if (!number) return std::nullopt;
    return SqlValue(*number);
  }
  auto text = row.column_text(column);
  if (!text) return std::nullopt;
  return SqlValue(std::move(*text));
}

// Binds the storage id to parameter 1 and values[0] to parameter 2, and so on. The first bind that
// fails ends the call with its error.
platform::sqlite::DbResult<void> bind_row(platform::sqlite::Statement& statement, std::string_view storage_id,
                                          const std::vector<SqlValue>& values, bool texts_unowned) {
  if (auto bound = statement.bind(1, storage_id); !bound) return bound;
  int index = 1;
  for (const auto& value : values) {
    ++index;
    auto bound = std::visit(
        [&](const auto& v) -> platform::sqlite::DbResult<void> {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::monostate>) {
            return statement.bind(index, nullptr);
          } else if constexpr (std::is_same_v<V, std::string>) {
            // `v` refers to the string inside `values`, not to a copy, so with texts_unowned the
            // caller has to keep `values` alive and unchanged while the statement uses it.
            return texts_unowned ? statement.bind_text_unowned(index, v) : statement.bind(index, v);
          } else {
            return statement.bind(index, v);
          }
        },
        value);
    if (!bound) return bound;
  }
  return {};
}

// Gives no rows for a missing observation or one that is not an object. Any object, even {}, gives
// at least the main row; for {} its values are all NULL, and the reader turns that back into null.
ObservationRows observation_rows(const Json* observation) {
  ObservationRows rows;
  if (observation == nullptr || !observation->is_object()) return rows;
  const Json& o = *observation;
  // These 36 values must stay in the column order of the first INSERT, since nothing but position
  // ties a value to its column.
  add_row(rows, ObservationTable::Observations,
          {sql_value(text_of(o, "kind")), sql_value(text_of(o, "source")), sql_value(text_of(o, "summary")),
           sql_value(text_of(o, "code")), sql_value(text_of(o, "path")), sql_value(text_of(o, "scope")),
           sql_value(text_of(o, "query")), sql_value(text_of(o, "purpose")), sql_value(text_of(o, "mode")),
           sql_value(text_of(o, "command")), sql_value(text_of(o, "terminalStatus")),
           sql_value(text_of(o, "terminalSessionId")), sql_value(text_of(o, "terminalReason")),
           sql_value(text_of(o, "terminalIntent")), sql_value(text_of(o, "inputPrompt")),
           sql_value(text_of(o, "failurePath")), sql_value(text_of(o, "failureDetail")),
           sql_value(text_of(o, "resolution")), sql_value(text_of(o, "plannedItemId", "planned_item_id")),
           sql_value(int_of(o, "searchedFiles", "searched_files")), sql_value(int_of(o, "matchCount", "match_count")),
           sql_value(int_of(o, "fileCount", "file_count")), sql_value(int_of(o, "blockCount", "block_count")),
           sql_value(int_of(o, "exitCode")), sql_value(flag_of(o, "applied")), sql_value(flag_of(o, "unavailable")),
           sql_value(flag_of(o, "syntheticProof")), sql_value(flag_of(o, "rejected")),
           sql_value(flag_of(o, "userRejected")), sql_value(flag_of(o, "internalOnly")),
           sql_value(flag_of(o, "modelVisible")), sql_value(flag_of(o, "coveredByWorkspaceTree")),
           sql_value(flag_of(o, "absorbedIntoWorkspaceTree")), sql_value(flag_of(o, "postEditState")),
           sql_value(flag_of(o, "chatResearchNeedsMoreResearch")),
           sql_value(flag_of(o, "terminalRepairAttempt", "terminal_repair_attempt"))});

  const auto member = [&](std::string_view key) { return platform::find_member(o, key); };
  render_paths(rows, member("paths"), "paths");
  render_paths(rows, member("queries"), "queries");
  // An "expandedFolders" of null hides a filled "expanded_folders", and then no rows are made for
  // this list.
  render_paths(rows, member_by_presence(o, "expandedFolders", "expanded_folders"), "expanded_folders");
  render_paths(rows, member_by_presence(o, "resolvedTargets", "resolved_targets"), "resolved_targets");
  // For these three the member name and the stored relation are the same text, unlike
  // "contextBlocks", which is stored as "context".
  for (std::string_view relation : {"files", "edits", "completed_changes"}) {
    render_files(rows, member(relation), relation);
  }
  render_blocks(rows, member("blocks"), "blocks");
  render_blocks(rows, member_by_presence(o, "contextBlocks", "context_blocks"), "context");
  render_sources(rows, member("sources"));
  render_entries(rows, member_by_presence(o, "expandedEntries", "expanded_entries"));
  return rows;
}

// Takes rows rendered earlier, so that the rendering can be done apart from the database work.
platform::Result<void> write_observation_rows(platform::sqlite::StatementCache& statements, std::string_view storage_id,
                                              const ObservationRows& rows) {
  return write_rows(statements, storage_id, rows);
}

// Renders and writes in one step; an observation that gives no rows succeeds without touching the
// database.
platform::Result<void> write_raw_event_observation(platform::sqlite::StatementCache& statements,
                                                   std::string_view storage_id, const Json* observation) {
  return write_rows(statements, storage_id, observation_rows(observation));
}

}  // namespace workspace_brain
