#include "workspace_brain/trace_sync.hpp"

#include <functional>
#include <initializer_list>
#include <map>
#include <utility>

#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/json_columns.hpp"
#include "workspace_brain/trace_requests.hpp"

namespace workspace_brain {
namespace {

using platform::Json;
using platform::sqlite::Statement;
using platform::sqlite::StatementCache;

std::optional<std::int64_t> nested_trace_i64(const Json& object, std::initializer_list<std::string_view> keys) {
  const Json* current = &object;
  for (auto key : keys) {
    current = platform::find_member(*current, key);
    if (current == nullptr) return std::nullopt;
  }
  return json_i64(current);
}

const Json* non_empty_calls(const Json* value) {
  return value != nullptr && value->is_array() && !value->empty() ? value : nullptr;
}

// An upsert, not INSERT OR REPLACE: a row that REPLACE drops fires no
// trigger, and the update trigger is what moves the request parts' counts
// from the old row to the new one (taking before letting go, so a part both
// use is never dropped on the way).
constexpr std::string_view PUT_TRACE_SQL =
    "INSERT INTO model_call_traces (storage_id, turn_id, trace_index, iteration, model, prompt_tokens, "
    "completion_tokens, total_tokens, cached_tokens, message_count, assistant_chars, had_tool_calls, "
    "available_tools_json, tool_calls_json, trace_json, request_parts_json) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16) "
    "ON CONFLICT(storage_id) DO UPDATE SET turn_id = excluded.turn_id, trace_index = excluded.trace_index, "
    "iteration = excluded.iteration, model = excluded.model, prompt_tokens = excluded.prompt_tokens, "
    "completion_tokens = excluded.completion_tokens, total_tokens = excluded.total_tokens, "
    "cached_tokens = excluded.cached_tokens, message_count = excluded.message_count, "
    "assistant_chars = excluded.assistant_chars, had_tool_calls = excluded.had_tool_calls, "
    "available_tools_json = excluded.available_tools_json, tool_calls_json = excluded.tool_calls_json, "
    "trace_json = excluded.trace_json, request_parts_json = excluded.request_parts_json";
constexpr std::string_view SELECT_TRACES_SQL =
    "SELECT storage_id, turn_id, trace_index, iteration, model, prompt_tokens, completion_tokens, total_tokens, "
    "cached_tokens, message_count, assistant_chars, had_tool_calls, available_tools_json, tool_calls_json, "
    "trace_json, request_parts_json FROM model_call_traces WHERE turn_id = ?1";
// The kind of each selected column ('T' text, 'I' integer), storage_id first.
constexpr std::string_view TRACE_KINDS = "TTIITIIIIIIITTTT";
// Where trace_json sits among the columns after storage_id.
constexpr std::size_t TRACE_JSON_COLUMN = 13;
constexpr std::string_view DELETE_TRACE_SQL = "DELETE FROM model_call_traces WHERE storage_id = ?1";
// Where trace_index sits among the columns after storage_id.
constexpr std::size_t INDEX_COLUMN = 1;

std::string storage_id_of(std::string_view turn_id, std::size_t index) {
  return std::string(turn_id) + ":" + std::to_string(index);
}

TraceRowPrint print_of(const std::vector<SqlValue>& values) {
  TraceRowPrint print;
  print.values = values;
  print.values[TRACE_JSON_COLUMN] = SqlValue();
  if (const auto* json = std::get_if<std::string>(&values[TRACE_JSON_COLUMN])) {
    print.json_size = json->size();
    print.json_hash = std::hash<std::string_view>{}(*json);
  }
  return print;
}

// A stored row of the turn, its columns after storage_id; `readable` is false
// when one of them is not of its column's kind, which no writer of ours
// leaves and which therefore always counts as a difference.
struct StoredTrace {
  std::vector<SqlValue> values;
  bool readable = true;
};

struct StoredTraces {
  // Rows stored under the writer's key for their index.
  std::map<std::size_t, StoredTrace> by_index;
  // Rows of the turn under any other key.
  std::vector<std::string> strays;
};

platform::Result<StoredTraces> read_stored_traces(StatementCache& statements, std::string_view turn_id) {
  auto statement = statements.query(SELECT_TRACES_SQL, turn_id);
  if (!statement) return platform::fail(error_string(statement.error()));
  StoredTraces stored;
  auto walked = (*statement)->for_each_row([&](const Statement& row) -> platform::sqlite::DbResult<void> {
    auto storage_id = row.column_text(0);
    if (!storage_id) return std::unexpected(std::move(storage_id.error()));
    StoredTrace trace;
    trace.values.reserve(TRACE_KINDS.size() - 1);
    for (std::size_t column = 1; column < TRACE_KINDS.size() && trace.readable; ++column) {
      auto value = stored_sql_value(row, static_cast<int>(column), TRACE_KINDS[column]);
      if (value) {
        trace.values.push_back(std::move(*value));
      } else {
        trace.readable = false;
      }
    }
    const auto* index = trace.readable ? std::get_if<std::int64_t>(&trace.values[INDEX_COLUMN]) : nullptr;
    if (index != nullptr && *index >= 0 && *storage_id == storage_id_of(turn_id, static_cast<std::size_t>(*index))) {
      stored.by_index.emplace(static_cast<std::size_t>(*index), std::move(trace));
    } else {
      stored.strays.push_back(std::move(*storage_id));
    }
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  return stored;
}

}  // namespace

platform::Result<std::vector<SqlValue>> trace_row_values(StatementCache& statements, std::string_view turn_id,
                                                         std::int64_t index, const Json& trace,
                                                         RequestChainMemo& memo) {
  static const Json EMPTY = Json::object();
  const Json* response = platform::find_member(trace, "response");
  if (response == nullptr) response = &EMPTY;
  std::optional<std::string> model = string_field(*response, "model");
  if (!model) model = string_field(trace, "model");
  const Json* calls = non_empty_calls(platform::find_member(trace, "toolCalls"));
  const Json* response_calls = non_empty_calls(platform::find_member(*response, "toolCalls"));
  const bool had_tool_calls = platform::get_bool(*response, "hadToolCalls") == true || calls || response_calls;
  const Json* chosen = calls ? calls : response_calls;
  const Json* tools = platform::find_member(trace, "availableTools");
  StoredTraceText stored = VV_TRY(store_trace_requests(statements, trace, memo));
  return std::vector<SqlValue>{std::string(turn_id),
          index,
          sql_value(json_i64(platform::find_member(trace, "iteration"))),
          sql_value(std::move(model)),
          nested_trace_i64(*response, {"usage", "prompt_tokens"}).value_or(0),
          nested_trace_i64(*response, {"usage", "completion_tokens"}).value_or(0),
          nested_trace_i64(*response, {"usage", "total_tokens"}).value_or(0),
          nested_trace_i64(*response, {"usage", "cached_tokens"}).value_or(0),
          json_i64(platform::find_member(trace, "messageCount")).value_or(0),
          json_i64(platform::find_member(*response, "assistantChars")).value_or(0),
          std::int64_t{had_tool_calls ? 1 : 0},
          tools != nullptr ? json_string(*tools) : std::string("[]"),
          chosen != nullptr ? json_string(*chosen) : std::string("[]"),
          std::move(stored.trace_json),
          sql_value(std::move(stored.request_parts_json))};
}

platform::Result<void> put_trace_row(StatementCache& statements, std::string_view storage_id,
                                     const std::vector<SqlValue>& values) {
  auto put = statements.get(PUT_TRACE_SQL);
  if (!put) return platform::fail(error_string(put.error()));
  VV_TRY(db(bind_row(**put, storage_id, values)));
  return db((*put)->for_each_row([](const Statement&) {}));
}

platform::Result<void> sync_model_call_trace_rows(StatementCache& statements, std::string_view turn_id,
                                                  const Json* traces, std::optional<KnownTraces>& known,
                                                  RequestChainMemo& memo, std::size_t unchanged) {
  if (!known) known.emplace();
  std::optional<StoredTraces> stored;
  if (!known->verified) {
    auto read = read_stored_traces(statements, turn_id);
    if (!read) return platform::fail(read.error());
    stored = std::move(*read);
    // Keep only what the file still holds as it was written.
    for (std::size_t i = 0; i < known->rows.size(); ++i) {
      auto& row = known->rows[i];
      if (!row) continue;
      auto found = stored->by_index.find(i);
      if (found == stored->by_index.end() || !found->second.readable || print_of(found->second.values) != row->row) {
        row.reset();
      }
    }
  }

  const std::size_t count = traces != nullptr && traces->is_array() ? traces->size() : 0;
  // Surplus rows and rows under keys the writer does not use go first: a
  // stray may sit under the key a trace is written to below.
  if (stored) {
    for (const auto& storage_id : stored->strays) VV_TRY(db(statements.execute(DELETE_TRACE_SQL, storage_id)));
    for (const auto& [index, trace] : stored->by_index) {
      if (index >= count) VV_TRY(db(statements.execute(DELETE_TRACE_SQL, storage_id_of(turn_id, index))));
    }
  } else {
    for (std::size_t i = count; i < known->rows.size(); ++i) {
      VV_TRY(db(statements.execute(DELETE_TRACE_SQL, storage_id_of(turn_id, i))));
    }
  }
  known->rows.resize(count);

  for (std::size_t i = 0; i < count; ++i) {
    const Json& trace = (*traces)[i];
    std::optional<KnownTrace>& row = known->rows[i];
    if (row && i < unchanged) continue;
    auto values = VV_TRY(trace_row_values(statements, turn_id, static_cast<std::int64_t>(i), trace, memo));
    TraceRowPrint print = print_of(values);
    // A row is written unless it already says exactly the same: the one the
    // session wrote, or the stored one it did not know.
    bool same = row && row->row == print;
    if (!row && stored) {
      auto found = stored->by_index.find(i);
      same = found != stored->by_index.end() && found->second.readable && found->second.values == values;
    }
    if (!same) VV_TRY(put_trace_row(statements, storage_id_of(turn_id, i), values));
    row = KnownTrace{std::move(print)};
  }
  known->verified = true;
  return {};
}

}  // namespace workspace_brain
