#pragma once

// The model-call traces stored under a turn, read back for tests that check
// what a turn recorded. The program itself reads traces with the thread they
// belong to; this reads one turn's alone.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "workspace_brain/trace_requests.hpp"

namespace support {

// Every trace stored under the turn, in call order, as it was written.
inline platform::Result<std::vector<platform::Json>> read_model_call_traces(
    platform::sqlite::Connection& connection, std::string_view turn_id) {
  auto statement = connection.query(
      "SELECT trace_json, request_parts_json FROM model_call_traces WHERE turn_id = ?1 ORDER BY trace_index ASC",
      turn_id);
  if (!statement) return platform::fail(platform::sqlite::error_string(statement.error()));
  std::vector<std::pair<std::string, std::optional<std::string>>> rows;
  using platform::sqlite::DbResult;
  auto walked = statement->for_each_row([&](const platform::sqlite::Statement& row) -> DbResult<void> {
    auto text = row.column_text(0);
    if (!text) return std::unexpected(std::move(text.error()));
    auto ids = row.column_optional_text(1);
    if (!ids) return std::unexpected(std::move(ids.error()));
    rows.emplace_back(std::move(*text), std::move(*ids));
    return {};
  });
  if (!walked) return platform::fail(platform::sqlite::error_string(walked.error()));
  std::vector<platform::Json> traces;
  traces.reserve(rows.size());
  for (const auto& [text, ids] : rows) {
    auto trace = workspace_brain::load_stored_trace(connection, text, ids);
    if (!trace) return platform::fail(trace.error());
    traces.push_back(*trace ? std::move(**trace) : platform::Json::object());
  }
  return traces;
}

}  // namespace support
