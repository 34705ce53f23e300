/*
 * Creates a chat thread, either empty or as a fork of an existing thread document, and returns it
 * as read back from the database. Both cases build one JSON document and hand it to the same row
 * writer inside a single immediate transaction. For a fork, the thread and its turns get new ids,
 * and each turn's model-call traces are first looked up under its old id, since that is where they
 * are stored. The read-back happens after the commit, through a separate load.
 */
#include "workspace_brain/thread_create.hpp"

#include <cmath>
#include <vector>

#include "platform/ids/ids.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "platform/text/text.hpp"
#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/brain_time.hpp"
#include "workspace_brain/json_columns.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/row_writers.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/trace_requests.hpp"
#include "workspace_brain/usage.hpp"

namespace workspace_brain {
namespace {

using platform::Json;
using platform::sqlite::Connection;
using platform::sqlite::DbResult;
using platform::sqlite::Statement;
using platform::sqlite::Transaction;
using platform::sqlite::TransactionMode;

// A missing, non-string or empty title counts as a placeholder, as do the three default titles,
// matched exactly. A false result therefore promises a non-empty string title, which
// forked_document relies on.
bool is_placeholder_for_fork(const Json& source) {
  const Json* title = platform::find_member(source, "title");
  if (title == nullptr || !title->is_string()) return true;
  const auto& text = title->get_ref<const std::string&>();
  return text.empty() || text == "New Chat" || text == "Side chat" || text == "New Thread";
}

// Rebuilds one trace from its stored JSON and then lays the row's own columns over it. The column
// numbers follow the SELECT list in stored_traces, from 0 for trace_json to 12 for
// request_parts_json, so the two must change together.
DbResult<Json> trace_from_row(Connection& connection, const Statement& row) {
  auto text = row.column_optional_text(0);
  if (!text) return std::unexpected(text.error());
  auto request_parts = row.column_optional_text(12);
  if (!request_parts) return std::unexpected(request_parts.error());
  auto loaded = load_stored_trace(connection, text->value_or(""), *request_parts);
  // The walk over the rows can only carry database errors, so the loader's message is wrapped in
  // one to reach the caller.
  if (!loaded) return std::unexpected(platform::sqlite::Error{platform::sqlite::ErrorKind::Other, 0, loaded.error()});
  Json trace = loaded->value_or(Json::object());
  if (!trace.is_object()) return trace;
  // The cost exists only inside the stored usage object, which is replaced below, so it must be
  // saved first. A value that is not finite is dropped.
  std::optional<double> cost;
  if (const Json* response = platform::find_member(trace, "response")) {
    if (const Json* usage = platform::find_member(*response, "usage")) {
      if (auto found = platform::get_f64(*usage, "cost"); found && std::isfinite(*found)) cost = found;
    }
  }
  // Indexed by column number, so n[3] is prompt_tokens and n[9] is had_tool_calls. The slots of
  // the text columns stay empty.
  std::array<std::optional<std::int64_t>, 12> n;
  for (int column : {1, 3, 4, 5, 6, 7, 8, 9}) {
    auto value = row.column_optional_int64(column);
    if (!value) return std::unexpected(value.error());
    n[column] = *value;
  }
  auto model = row.column_optional_text(2);
  if (!model) return std::unexpected(model.error());
  if (n[1]) trace["iteration"] = *n[1];
  // Without a model the stored response is left as it was. With one, a row of 120 prompt, 30
  // completion and 150 total tokens and a NULL cached count gives a usage of 120, 30, 150 and 0.
  if (*model) {
    if (!trace.contains("response")) trace["response"] = Json::object();
    Json& response = trace["response"];
    // The response may be present but not an object; writing a key into it would then throw.
    if (response.is_object()) {
      response["model"] = **model;
      response["usage"] = usage_object(n[3].value_or(0), n[4].value_or(0), n[5].value_or(0), n[6].value_or(0), cost);
      response["assistantChars"] = n[8].value_or(0);
      response["hadToolCalls"] = n[9].value_or(0) != 0;
    }
  }
  for (auto [column, key] : {std::pair{10, "availableTools"}, std::pair{11, "toolCalls"}}) {
    auto value = row.column_optional_text(column);
    if (!value) return std::unexpected(value.error());
    // These keys are overwritten in every object trace; a column that yields no JSON gives an
    // empty array.
    trace[key] = json_column(*value).value_or(Json::array());
  }
  trace["messageCount"] = n[7].value_or(0);
  return trace;
}

platform::Result<Json> unreadable_traces(std::string_view turn_id, const platform::sqlite::Error& error) {
  return platform::fail(std::string(FORK_TRACES_UNREADABLE_TEXT) + " (turn " + platform::text::quote_prefix(turn_id) +
                        "): " + error_string(error));
}

// The traces stored under a turn id. A fork that dropped traces it could
// not read would claim a copy it did not make, so a read failure is the
// fork's failure.
platform::Result<Json> stored_traces(Connection& connection, std::string_view turn_id) {
  // A turn without stored traces gives an empty array, which is not a failure. The trace_index
  // order keeps the calls in sequence.
  Json traces = Json::array();
  auto statement = connection.query(
      "SELECT trace_json, iteration, model, prompt_tokens, completion_tokens, total_tokens, cached_tokens, "
      "message_count, assistant_chars, had_tool_calls, available_tools_json, tool_calls_json, request_parts_json "
      "FROM model_call_traces WHERE turn_id = ?1 ORDER BY trace_index ASC",
      turn_id);
  if (!statement) return unreadable_traces(turn_id, statement.error());
  auto walked = statement->for_each_row([&](const Statement& row) -> DbResult<void> {
    auto trace = trace_from_row(connection, row);
    if (!trace) return std::unexpected(trace.error());
    traces.push_back(std::move(*trace));
    return {};
  });
  if (!walked) return unreadable_traces(turn_id, walked.error());
  return traces;
}

platform::Result<Json> forked_document(Connection& connection, const Json& source, const std::string& id,
                                       const std::string& now, const std::optional<std::string>& title) {
  // Starts from a full copy, so whatever is not replaced below carries over from the source. A
  // given title wins; otherwise a placeholder becomes the side chat title, and "Budget" becomes
  // "Budget (fork)".
  Json copy = source;
  if (!copy.is_object()) return copy;
  copy["id"] = id;
  copy["createdAt"] = now;
  copy["updatedAt"] = now;
  if (title) {
    copy["title"] = *title;
  } else if (is_placeholder_for_fork(source)) {
    copy["title"] = SIDE_CHAT_TITLE;
  } else {
    // Indexing a const document needs the key to exist; the placeholder check in the branch above
    // has ruled out a missing or non-string title.
    copy["title"] = source["title"].get<std::string>() + " (fork)";
  }
  // Checked with contains first, because indexing a mutable document would add a null "turns"
  // member.
  Json* turns = copy.contains("turns") ? &copy["turns"] : nullptr;
  if (turns == nullptr || !turns->is_array()) return copy;
  for (Json& turn : *turns) {
    if (!turn.is_object()) continue;
    // Must be read before the id is replaced, as the stored traces are filed under the former one.
    const std::optional<std::string> former = string_field(turn, "id");
    turn["id"] = new_turn_id();
    // Traces already present in the document are kept and not read again. A turn without a former
    // id has nothing to look up.
    if (former && !turn.contains("modelCallTraces")) turn["modelCallTraces"] = VV_TRY(stored_traces(connection, *former));
  }
  return copy;
}

}  // namespace

const platform::json_record::RecordReader<CreateThreadArgs>& CreateThreadArgs::json_reader() {
  static const auto reader = platform::json_record::RecordReader<CreateThreadArgs>("CreateThreadArgs")
                                 .required("folder", &CreateThreadArgs::folder)
                                 .optional("title", &CreateThreadArgs::title)
                                 .optional("forkFromThreadId", &CreateThreadArgs::fork_from_thread_id);
  return reader;
}

std::string new_turn_id() {
  // A UUID's text has 36 characters, 4 of them hyphens, which leaves the 32 digits.
  std::string hex;
  for (char c : platform::ids::new_uuid_v4()) {
    if (c != '-') hex += c;
  }
  return "turn-" + hex;
}

platform::Result<Json> create_thread(const std::filesystem::path& database, const CreateThreadArgs& args,
                                     const std::optional<Json>& fork_source, const platform::time::Clock& clock) {
  const std::string now = brain_time_text(clock);
  const std::string id = platform::ids::new_thread_id();
  std::optional<std::string> title;
  // A blank title counts as none given, so "   " falls back to the default while " Plan " is
  // stored as "Plan".
  if (args.title && !platform::text::is_blank(*args.title)) title = std::string(platform::text::trim(*args.title));

  {
    // The inner block closes the transaction and connection before load_thread opens the database
    // for itself.
    auto connection = open(database);
    if (!connection) return platform::fail(connection.error());
    // A fork reads the source's traces before it writes; holding the write
    // lock from the start makes a second writer wait instead of failing busy.
    auto transaction = Transaction::begin(*connection, TransactionMode::Immediate);
    if (!transaction) return platform::fail(error_string(transaction.error()));
    Json document;
    if (fork_source) {
      document = VV_TRY(forked_document(*connection, *fork_source, id, now, title));
    } else {
      document = Json{{"id", id},         {"title", title.value_or(std::string(SIDE_CHAT_TITLE))},
                      {"summary", ""},    {"tags", Json::array()},
                      {"status", "active"}, {"model", nullptr},
                      {"ledger", Json::array()}, {"createdAt", now},
                      {"updatedAt", now}, {"turns", Json::array()}};
    }
    VV_TRY(write_thread_rows(*connection, document));
    if (auto committed = transaction->commit(); !committed) return platform::fail(error_string(committed.error()));
  }
  // The thread is already committed here, so a failure from this point on means it could not be
  // read back, not that the insert was undone.
  auto stored = load_thread(database, id);
  if (!stored) return platform::fail(stored.error());
  if (!*stored) return platform::fail(std::string(THREAD_VANISHED_AFTER_INSERT_TEXT));
  return std::move(**stored);
}

}  // namespace workspace_brain
