/*
 * Turns the in-memory state of a chat turn into a JSON record and stores it, first as a claim,
 * then as checkpoints, last as the final record. Each form comes out of build_record, which lays
 * out the user row and then, wake by wake, a text row and the tool rows. The state keeps the last
 * checkpoint's rows and the shape of the last good store, so the next checkpoint rebuilds only
 * wakes that can have changed. settled_wakes decides this both for the rebuild and for what the
 * store is told, and wake_rows translates wake counts into row indexes.
 */
#include "host_chat_turn/turn_record/turn_state.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <utility>

#include "platform/text/chars.hpp"
#include "platform/text/trim.hpp"
#include "platform/time/time.hpp"
#include "turn_bus/host_turn_dispatch.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/raw_event_conversion.hpp"
#include "workspace_brain/turn_upsert.hpp"

namespace host_chat_turn::turn_record {

using platform::Json;

namespace {

// The sum is taken in 64 bits so it cannot wrap before the comparison: 4294967290 + 10 gives
// 4294967295, where plain 32-bit addition would give 4.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = std::uint64_t{a} + b;
  return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(sum);
}

// JSON has no NaN or infinity, so a cost that is either one is written as null.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

std::string now_text(const platform::time::Clock& clock) { return platform::time::format_rfc3339_utc(clock.now_ms()); }

// A timestamp that does not parse gives 0, and so does an end before the start, as when the wall
// clock is set back during a wake; a trace therefore never shows a negative duration.
std::int64_t duration_ms(std::string_view started_at, std::string_view ended_at) {
  auto start = platform::time::parse_rfc3339(started_at);
  auto end = platform::time::parse_rfc3339(ended_at);
  if (!start || !end) return 0;
  return std::max<std::int64_t>(0, *end - *start);
}

Json usage_object(const llm::LlmUsage& usage) {
  Json out = Json::object();
  out["prompt_tokens"] = usage.prompt_tokens;
  out["completion_tokens"] = usage.completion_tokens;
  out["total_tokens"] = usage.total_tokens;
  out["cached_tokens"] = usage.cached_tokens;
  out["cost"] = finite_or_null(usage.cost);
  return out;
}

bool is_non_blank_string(const Json* value) {
  return value != nullptr && value->is_string() && !platform::text::is_blank(value->get_ref<const std::string&>());
}

struct WakeDiagnostic {
  std::string_view stop_kind;
  std::string_view phase;
  bool left_machine;
};

// Matches the whole trimmed error text, case included, so "cancelled" is a user stop while
// "Cancelled" or "cancelled by peer" falls through to "transport". The texts here have to stay
// equal to those the callers pass, or a local stop is recorded as a request that left the machine.
WakeDiagnostic diagnose(std::string_view trimmed) {
  if (trimmed == "stopped" || trimmed == "cancelled") return {"user_stop", "failed", false};
  if (trimmed == "No runnable LLM provider for host chat turn.") return {"local_gate", "failed", false};
  if (trimmed == "reasoning_bailout") return {"reasoning_bailout", "reasoning_bailout", true};
  return {"transport", "failed", true};
}

// Searches from the end and marks the first row met whose role is assistant, so earlier replies of
// the turn stay as they were. A turn stopped before it has such a row is left unmarked here and
// shows the stop in the record's metadata alone. Missing or null metadata becomes an object first;
// metadata of another type is left untouched.
void mark_cancelled_row(Json& record, const std::optional<std::string>& error, const platform::time::Clock& clock) {
  Json* rows = &record["rawEvents"];
  if (!rows->is_array()) return;
  for (auto row = rows->rbegin(); row != rows->rend(); ++row) {
    const auto role = platform::get_string(*row, "role");
    if (!role || platform::text::trim(*role) != "assistant") continue;
    if (!row->is_object()) return;
    Json& metadata = (*row)["metadata"];
    if (metadata.is_null()) metadata = Json::object();
    if (!metadata.is_object()) return;
    metadata["stopped"] = true;
    metadata["error"] = error && !platform::text::is_blank(*error) ? std::string(platform::text::trim(*error))
                                                                  : std::string(STOPPED_BY_YOU_TEXT);
    // A final record already has this time on the row that carries the usage; it is kept so that
    // it still equals the record's "completedAt". The clock is read again for a row without it.
    if (!is_non_blank_string(platform::find_member(metadata, "turnCompletedAt"))) {
      metadata["turnCompletedAt"] = now_text(clock);
    }
    return;
  }
}

// A wake's text is stored exactly as the model sent it, but text of blank
// space alone (the line break many models send beside their tool calls)
// makes no row of its own.
bool has_text(const WakeRecord& wake) { return !platform::text::is_blank(wake.text); }

// The index found here names the one wake whose text row carries the turn's usage. It is empty
// when no wake has text, and then no row carries it.
std::optional<std::size_t> last_text_wake(const std::vector<WakeRecord>& wakes) {
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < wakes.size(); ++i) {
    if (has_text(wakes[i])) last = i;
  }
  return last;
}

// How many leading wakes keep the rows they had when the turn had
// `then_wakes` wakes, its text last in `then_last_text`: every wake before
// the last one then (it may have been refolded since) and before the wakes
// whose text row carried, or now carries, the turn's usage and end marks.
std::size_t settled_wakes(std::size_t then_wakes, std::optional<std::size_t> then_last_text,
                          std::optional<std::size_t> last_text, std::size_t wakes) {
  // Worked through: with 3 wakes then, text last in index 1, and now 4 wakes with text last in
  // index 2, the count goes 2, then min(2, 1) = 1, and stays 1. Wake 0 alone is settled; wake 1
  // has to be built again because its row loses the usage metadata to wake 2.
  std::size_t settled = then_wakes == 0 ? 0 : then_wakes - 1;
  if (then_last_text) settled = std::min(settled, *then_last_text);
  if (last_text) settled = std::min(settled, *last_text);
  return std::min(settled, wakes);
}

// The leading rows and traces the record shares with the last successful
// store: the user row and the rows of the settled wakes. Traces are only
// ever appended.
workspace_brain::UnchangedTurnPrefix unchanged_since_last_store(const TurnState& state, const std::string& turn_id,
                                                                std::optional<std::size_t> last_text,
                                                                const std::vector<std::size_t>& wake_rows,
                                                                std::size_t traces) {
  const auto& shape = state.stored_shape;
  // wake_rows has one entry more than there are wakes, so an empty one would make the size() - 1
  // below wrap around. A changed turn id means the stored shape describes another record, and
  // nothing is claimed as unchanged.
  if (!shape || shape->turn_id != turn_id || wake_rows.empty()) return {};
  const std::size_t settled = settled_wakes(shape->wakes, shape->last_text_wake, last_text, wake_rows.size() - 1);
  // The first row of the first unsettled wake is also the number of rows before it. With no
  // settled wake this is wake_rows[0], which is 1: the user row alone.
  return {wake_rows[settled], std::min(shape->traces, traces)};
}

Json build_record(const TurnState& state, bool final_record, std::vector<std::size_t>* wake_rows, Json::array_t rows,
                  std::size_t first_wake);

// The message goes to stderr in either case and then to the sink, if one is set.
void report_failure(const TurnState& state, const std::string& message) {
  std::cerr << "[desktop] " << message << '\n';
  if (state.on_persist_failure) state.on_persist_failure(message);
}

// Shared by checkpoint() and persist(). A blank turn id stores nothing and still counts as
// success, and a blank workspace root is treated as no root. If the database path cannot be found,
// the function returns before it has taken anything out of the state, so traces and kept rows are
// still there for the next try.
platform::Result<void> store(TurnState& state, std::string_view status, const std::optional<std::string>& error,
                             bool final_record) {
  const std::string turn_id(platform::text::trim(state.turn_id));
  if (turn_id.empty()) return {};
  std::optional<std::string> root;
  if (state.workspace_root && !platform::text::is_blank(*state.workspace_root)) root = state.workspace_root;
  auto database = workspace_brain::workspace_brain_sqlite_path_for_thread_root(root);
  if (!database) {
    const std::string message = "Could not save turn " + turn_id + ": " + database.error();
    report_failure(state, message);
    return platform::fail(message);
  }
  Json record;
  std::vector<std::size_t> wake_rows;
  // Counted before either branch below moves the traces out of the state, after which the vector
  // would read as empty.
  const std::size_t traces_count = state.model_call_traces.size();
  const std::optional<std::size_t> last_text = last_text_wake(state.wakes);
  // Moved out, not copied: a checkpoint passes the rows on to the new record and refills the
  // member after the store, while a final store leaves it empty.
  std::optional<TurnState::CheckpointRows> kept = std::exchange(state.checkpoint_rows, std::nullopt);
  if (final_record) {
    // The final record is built whole; the rows kept from the last
    // checkpoint (each tool's result among them) go first.
    kept.reset();
    record = finish_turn_record(state, status, error, &wake_rows);
  } else {
    // A checkpoint lends the traces to the record instead of copying them:
    // each carries a whole request body, and the turn keeps them.
    std::vector<Json> traces = std::exchange(state.model_call_traces, {});
    Json::array_t rows;
    std::size_t first_wake = 0;
    if (kept && kept->turn_id == turn_id) {
      // The kept wake_rows ends with the row count, hence the - 1 to get the number of wakes it
      // covers. Rows are then cut where the first unsettled wake began: with wake_rows {1, 4, 6}
      // and one settled wake, 4 rows stay, {1} is carried over, and build_record appends the
      // entries from wake 1 on.
      first_wake = settled_wakes(kept->wake_rows.size() - 1, kept->last_text_wake, last_text, state.wakes.size());
      rows = std::move(kept->rows);
      rows.resize(kept->wake_rows[first_wake]);
      wake_rows.assign(kept->wake_rows.begin(), kept->wake_rows.begin() + static_cast<std::ptrdiff_t>(first_wake));
    }
    record = build_record(state, false, &wake_rows, std::move(rows), first_wake);
    // Has to follow build_record, which writes this member from the state's traces, and those are
    // empty while the record borrows them.
    record["modelCallTraces"] = Json(std::move(traces));
    record["metadata"] = Json{{"status", std::string(status)}};
  }
  // Worked out while stored_shape still describes the last good store. The shape is cleared before
  // the write and set again after a success, so a failed write leaves no shape and the next store
  // claims no unchanged rows.
  const auto unchanged = unchanged_since_last_store(state, turn_id, last_text, wake_rows, traces_count);
  state.stored_shape.reset();
  auto stored = workspace_brain::upsert_turn(*database, state.thread_id, record, *state.clock, unchanged);
  // Done whether or not the store succeeded: the traces exist in the record alone by now, and
  // skipping this after a failure would lose them for the later stores of the turn.
  if (!final_record) {
    state.model_call_traces = std::move(record["modelCallTraces"].get_ref<Json::array_t&>());
    state.checkpoint_rows = TurnState::CheckpointRows{
        turn_id, std::move(record["rawEvents"].get_ref<Json::array_t&>()), std::move(wake_rows), last_text};
  }
  if (stored) state.stored_shape = TurnState::StoredShape{turn_id, state.wakes.size(), last_text, traces_count};
  if (!stored) {
    const std::string message = "Could not save turn " + turn_id + ": " + stored.error();
    report_failure(state, message);
    return platform::fail(message);
  }
  return {};
}

// Builds the record (moving the traces out of the state on the final store),
// marks the status and stores it in the brain of the state's folder. A
// failure is returned and also handed to the state's failure sink (or
// written to stderr when it has none); the turn goes on either way.
platform::Result<void> persist_turn_snapshot(TurnState& state, std::string_view status,
                                             const std::optional<std::string>& error) {
  return store(state, status, error, true);
}

}  // namespace

// Each counter saturates by itself, so total_tokens can stop at the maximum while the others still
// grow. The cost is a plain sum: once a NaN is added it stays NaN, and the record then shows null.
void TurnUsage::add(const llm::LlmUsage& usage) {
  cost += usage.cost;
  prompt_tokens = saturating_add(prompt_tokens, usage.prompt_tokens);
  completion_tokens = saturating_add(completion_tokens, usage.completion_tokens);
  total_tokens = saturating_add(total_tokens, usage.total_tokens);
  cached_tokens = saturating_add(cached_tokens, usage.cached_tokens);
}

// The comparison guards the unsigned subtraction: 1200 prompt tokens with 900 cached give 300,
// while 100 with 150 cached give 0 and not a huge wrapped number.
std::uint32_t TurnUsage::fresh_prompt_tokens() const {
  return cached_tokens > prompt_tokens ? 0 : prompt_tokens - cached_tokens;
}

// The state keeps a pointer to `clock`, which must outlive it. created_at is read once here and
// serves as the start of the turn and as the creation time of its message rows, so repeated stores
// give the same values.
TurnState TurnState::create(std::optional<std::string> workspace_root, std::string thread_id, std::string user_text,
                            std::optional<std::string> model_content, std::optional<Json> images, std::string model,
                            std::string turn_id, const platform::time::Clock& clock) {
  TurnState state;
  state.workspace_root = std::move(workspace_root);
  state.thread_id = std::move(thread_id);
  state.user_text = std::move(user_text);
  state.model_content = std::move(model_content);
  state.images = std::move(images);
  state.model = std::move(model);
  state.turn_id = std::move(turn_id);
  state.clock = &clock;
  state.created_at = now_text(clock);
  return state;
}

// False comes only from a claim that was answered with something other than `claimed`. A blank
// turn id, a database path that cannot be found and a failed claim all return true, so trouble
// with storage does not keep the turn from running. The first two return before the claim and
// leave `thread_created` unwritten, so the caller should give it a starting value.
bool TurnState::claim_chat(bool* thread_created) {
  const std::string id(platform::text::trim(turn_id));
  if (id.empty()) return true;
  std::optional<std::string> root;
  if (workspace_root && !platform::text::is_blank(*workspace_root)) root = workspace_root;
  auto database = workspace_brain::workspace_brain_sqlite_path_for_thread_root(root);
  if (!database) {
    report_failure(*this, "Could not save turn " + id + ": " + database.error());
    return true;
  }
  // The claim sets neither stored_shape nor checkpoint_rows, so the first checkpoint after it
  // builds all its rows and claims none as unchanged.
  Json record = build_turn_record(*this, false);
  record["id"] = id;
  record["metadata"] = Json{{"status", std::string(STATUS_RUNNING)}};
  auto claimed = workspace_brain::claim_thread_for_turn(*database, thread_id, record, *clock, thread_created);
  if (!claimed) {
    report_failure(*this, "Could not save turn " + id + ": " + claimed.error());
    return true;
  }
  return *claimed == workspace_brain::TurnClaim::claimed;
}

platform::Result<void> TurnState::checkpoint() { return store(*this, STATUS_RUNNING, std::nullopt, false); }

// A blank id keeps the one in the state. When the id does change, the stored shape no longer
// matches it, and the record is stored without an unchanged prefix.
platform::Result<void> TurnState::persist(std::string_view new_turn_id, std::string_view status,
                                          const std::optional<std::string>& error) {
  const std::string_view trimmed = platform::text::trim(new_turn_id);
  if (!trimmed.empty()) turn_id = std::string(trimmed);
  return persist_turn_snapshot(*this, status, error);
}

Json finish_turn_record(TurnState& state, std::string_view status, const std::optional<std::string>& error,
                        std::vector<std::size_t>* wake_rows) {
  // The traces are taken out first, so the record is not built with a copy
  // of them only to replace it: each carries a whole request body.
  std::vector<Json> traces = std::exchange(state.model_call_traces, {});
  Json record = build_turn_record(state, true, wake_rows);
  record["modelCallTraces"] = Json(std::move(traces));
  Json metadata = Json::object();
  metadata["status"] = std::string(status);
  // The "stopped" mark depends on the status alone; a failed turn gets just its status and error.
  // The error is kept here as given, while the row marked below gets it trimmed, or a fixed text
  // when it is blank.
  if (status == STATUS_CANCELLED) metadata["stopped"] = true;
  if (error) metadata["error"] = *error;
  record["metadata"] = std::move(metadata);
  // Comes after the build because it edits a finished row in place.
  if (status == STATUS_CANCELLED) mark_cancelled_row(record, error, *state.clock);
  return record;
}

// The closure holds its own copies of the app handle and the thread id, so it can outlive the
// caller's. Without a turn bus in the app the notice is dropped, and report_failure's stderr line
// is what remains.
PersistFailureSink window_notice_sink(const app_shell::AppHandle& app, std::string thread_id) {
  return [app, thread_id = std::move(thread_id)](const std::string& message) {
    if (auto bus = app.get<turn_bus::HostTurnDispatch>()) {
      bus->notify(app, SAVE_FAILED_ACTION, Json{{"threadId", thread_id}, {"message", message}});
    }
  };
}

namespace {

// Turn "t7" gets "assistant_t7" for wake 1 and "t7:wake:3:assistant" for wake 3. The number is the
// wake's place in the turn, not a count of text rows, so a wake without text shifts no later id
// and a row keeps its id from one store to the next.
std::string assistant_row_id(std::string_view turn_id, std::uint32_t wake_number) {
  if (wake_number <= 1) return "assistant_" + std::string(turn_id);
  return std::string(turn_id) + ":wake:" + std::to_string(wake_number) + ":assistant";
}

}  // namespace

// modelContent is kept only when it says something other than the user's text: "fix it\n" beside
// "fix it" is equal after trimming and is left out. With nothing to note the result is empty
// rather than {}, so the user row gets no metadata member while userMessage gets null.
std::optional<Json> user_row_metadata(std::string_view user_text, const std::optional<std::string>& model_content,
                                      bool sent_by_orchestrator) {
  Json metadata = Json::object();
  if (model_content) {
    const std::string_view trimmed = platform::text::trim(*model_content);
    if (!trimmed.empty() && trimmed != platform::text::trim(user_text)) metadata["modelContent"] = std::string(trimmed);
  }
  if (sent_by_orchestrator) {
    metadata["viaTavrin"] = true;
    metadata["humanProxy"] = true;
    metadata["actor"] = "tavrin";
  }
  if (metadata.empty()) return std::nullopt;
  return metadata;
}

namespace {

// The record, with `rows` already holding the user row and the rows of the
// wakes before `first_wake` (and `wake_rows`, when given, their first rows);
// an empty `rows` builds everything.
Json build_record(const TurnState& state, bool final_record, std::vector<std::size_t>* wake_rows, Json::array_t rows,
                  std::size_t first_wake) {
  const std::string turn_id(platform::text::trim(state.turn_id));
  const std::string user_id = turn_id + ":user";
  const auto user_metadata = user_row_metadata(state.user_text, state.model_content, state.sent_by_orchestrator);

  // Rows that are passed in must begin with the user row, since it is built in this branch alone.
  // An empty list also resets first_wake and wake_rows, so leftover values cannot skip a wake or
  // shift the indexes.
  if (rows.empty()) {
    first_wake = 0;
    if (wake_rows) wake_rows->clear();
    Json user_row = Json::object();
    user_row["id"] = user_id;
    user_row["type"] = "message";
    user_row["role"] = "user";
    user_row["content"] = state.user_text;
    user_row["createdAt"] = state.created_at;
    if (state.images) user_row["images"] = *state.images;
    if (user_metadata) user_row["metadata"] = *user_metadata;
    rows.push_back(std::move(user_row));
  }

  const std::optional<std::size_t> last_text = last_text_wake(state.wakes);
  // Read once, so "completedAt" and the row's "turnCompletedAt" hold the same time.
  const std::string completed_at = now_text(*state.clock);
  Json row_usage = Json::object();
  row_usage["prompt_tokens"] = state.usage.prompt_tokens;
  row_usage["completion_tokens"] = state.usage.completion_tokens;
  row_usage["total_tokens"] = state.usage.total_tokens;
  row_usage["cached_tokens"] = state.usage.cached_tokens;
  row_usage["fresh_prompt_tokens"] = state.usage.fresh_prompt_tokens();
  row_usage["cost"] = finite_or_null(state.usage.cost);

  for (std::size_t i = first_wake; i < state.wakes.size(); ++i) {
    const WakeRecord& wake = state.wakes[i];
    // Noted before any row of the wake is added, so a wake without text points at its first tool
    // row, and one without rows shares its index with the next wake. A user row, a wake with text
    // and two tool rows, then a wake with one tool row give {1, 4, 5}, the last being the row
    // count.
    if (wake_rows) wake_rows->push_back(rows.size());
    if (has_text(wake)) {
      Json row = Json::object();
      row["id"] = assistant_row_id(turn_id, static_cast<std::uint32_t>(i + 1));
      row["type"] = "message";
      row["role"] = "assistant";
      row["content"] = wake.text;
      row["createdAt"] = state.created_at;
      if (!wake.reasoning.empty()) row["reasoning"] = wake.reasoning;
      // One row carries these marks, and its usage is the total of the whole turn, not of this
      // wake. When a later wake brings text, the marks move there and this row is built without
      // metadata, which is why settled_wakes stops short of both. With no text in any wake the
      // comparison is false throughout.
      if (last_text == i) {
        Json metadata = Json::object();
        metadata["feedLane"] = "durable";
        metadata["streaming"] = false;
        metadata["pending"] = false;
        metadata["model"] = state.model;
        if (final_record) metadata["turnCompletedAt"] = completed_at;
        metadata["usage"] = row_usage;
        row["metadata"] = std::move(metadata);
      }
      rows.push_back(std::move(row));
    }
    for (const Json& event : wake.tool_events) {
      // An event becomes a list of rows whose length is decided by the conversion, so row
      // positions cannot be worked out from the number of events; wake_rows records them instead.
      for (Json& durable : workspace_brain::durable_raw_events_from_runtime_tool_event(event, state.created_at)) {
        rows.push_back(std::move(durable));
      }
    }
  }

  if (wake_rows) wake_rows->push_back(rows.size());

  // The same totals as row_usage under other member names; a counter added to one does not appear
  // in the other.
  Json token_usage = Json::object();
  token_usage["prompt"] = state.usage.prompt_tokens;
  token_usage["completion"] = state.usage.completion_tokens;
  token_usage["total"] = state.usage.total_tokens;
  token_usage["cached"] = state.usage.cached_tokens;
  token_usage["freshPrompt"] = state.usage.fresh_prompt_tokens();
  token_usage["cost"] = finite_or_null(state.usage.cost);

  Json user_message = Json::object();
  user_message["id"] = user_id;
  user_message["content"] = state.user_text;
  user_message["createdAt"] = state.created_at;
  if (state.images) user_message["images"] = *state.images;
  user_message["metadata"] = user_metadata ? *user_metadata : Json(nullptr);

  Json record = Json::object();
  record["id"] = turn_id;
  record["userMessage"] = std::move(user_message);
  record["startedAt"] = state.created_at;
  if (final_record) record["completedAt"] = completed_at;
  record["model"] = state.model;
  record["toolCount"] = state.tool_count;
  record["tokenUsage"] = std::move(token_usage);
  record["rawEvents"] = Json(std::move(rows));
  // Copies whatever traces the state holds. store() and finish_turn_record() empty the state first
  // and put the traces in afterwards, so for them this copies nothing.
  record["modelCallTraces"] = Json(state.model_call_traces);
  return record;
}

}  // namespace

// With no rows handed over, build_record starts from the user row and covers every wake.
Json build_turn_record(const TurnState& state, bool final_record, std::vector<std::size_t>* wake_rows) {
  return build_record(state, final_record, wake_rows, {}, 0);
}

namespace {

// The end time is read on entry, so the duration runs up to this call and includes anything the
// caller does between the reply and the trace. The body is taken by value, which leaves it to the
// two callers whether it is copied or moved in.
Json wake_trace(const llm::ToolsCompletion& completion, Json raw_request_body, std::uint32_t wake_number,
                std::uint64_t message_count, const std::vector<std::string>& available_tools, std::string_view model,
                std::string_view started_at, const platform::time::Clock& clock) {
  const std::string ended_at = now_text(clock);
  Json tool_calls = Json::array();
  for (const llm::ToolCall& call : completion.tool_calls) tool_calls.push_back(call.to_json_value());

  Json response = Json::object();
  response["model"] = std::string(model);
  response["usage"] = usage_object(completion.usage);
  response["content"] = completion.content;
  response["messageToUserForChat"] = completion.content;
  response["reasoning"] = completion.reasoning;
  response["assistantChars"] = platform::text::count_chars(completion.content);
  response["hadToolCalls"] = !completion.tool_calls.empty();
  response["toolCalls"] = std::move(tool_calls);
  response["finishReason"] = completion.finish_reason;

  Json trace = Json::object();
  trace["actor"] = "coding";
  trace["iteration"] = wake_number;
  trace["messageCount"] = message_count;
  trace["startedAt"] = std::string(started_at);
  trace["endedAt"] = ended_at;
  trace["durationMs"] = duration_ms(started_at, ended_at);
  trace["response"] = std::move(response);
  trace["availableTools"] = available_tools;
  trace["rawRequestBody"] = std::move(raw_request_body);
  trace["finishReason"] = completion.finish_reason;
  trace["rawFinishReason"] = completion.raw_finish_reason;
  trace["content"] = completion.content;
  trace["reasoning"] = completion.reasoning;
  return trace;
}

}  // namespace

// Copies the request body, so `completion` stays whole for the caller.
Json build_wake_trace(const llm::ToolsCompletion& completion, std::uint32_t wake_number, std::uint64_t message_count,
                      const std::vector<std::string>& available_tools, std::string_view model,
                      std::string_view started_at, const platform::time::Clock& clock) {
  return wake_trace(completion, completion.raw_request_body, wake_number, message_count, available_tools, model,
                    started_at, clock);
}

Json build_wake_trace_taking_body(llm::ToolsCompletion& completion, std::uint32_t wake_number,
                                  std::uint64_t message_count, const std::vector<std::string>& available_tools,
                                  std::string_view model, std::string_view started_at,
                                  const platform::time::Clock& clock) {
  // The body is replaced by an empty object, so raw_request_body must not be read for its content
  // after this call; the rest of `completion` is unchanged.
  Json body = std::exchange(completion.raw_request_body, Json::object());
  return wake_trace(completion, std::move(body), wake_number, message_count, available_tools, model, started_at,
                    clock);
}

// The trimmed error is what gets classified and stored as the reason, while "error" keeps the text
// as given: " cancelled\n" is diagnosed as "user_stop" with leftMachine false. The body goes under
// "requestBody", not "rawRequestBody" as in the trace of a completed wake.
Json build_failed_wake_trace(std::uint32_t wake_number, std::uint64_t message_count,
                             const std::vector<std::string>& available_tools, std::string_view model,
                             std::string_view started_at, std::string_view error, const Json& request_body,
                             const platform::time::Clock& clock) {
  const std::string ended_at = now_text(clock);
  const std::string_view reason = platform::text::trim(error);
  const WakeDiagnostic diagnostic = diagnose(reason);

  Json response = Json::object();
  response["model"] = std::string(model);
  response["error"] = std::string(error);
  response["hadToolCalls"] = false;
  response["toolCalls"] = Json::array();
  response["content"] = "";

  Json wake_diagnostic = Json::object();
  wake_diagnostic["phase"] = std::string(diagnostic.phase);
  wake_diagnostic["leftMachine"] = diagnostic.left_machine;
  wake_diagnostic["stopKind"] = std::string(diagnostic.stop_kind);
  wake_diagnostic["reason"] = std::string(reason);

  Json trace = Json::object();
  trace["actor"] = "coding";
  trace["iteration"] = wake_number;
  trace["messageCount"] = message_count;
  trace["startedAt"] = std::string(started_at);
  trace["endedAt"] = ended_at;
  trace["durationMs"] = duration_ms(started_at, ended_at);
  trace["requestBody"] = request_body;
  trace["response"] = std::move(response);
  trace["availableTools"] = available_tools;
  trace["finishReason"] = nullptr;
  trace["content"] = "";
  trace["error"] = std::string(error);
  trace["wakeDiagnostic"] = std::move(wake_diagnostic);
  return trace;
}

// Looks at the top level and inside "response", the two places build_failed_wake_trace writes an
// error. Blank or non-string values do not count, and an empty list gives false.
bool traces_already_have_error(const std::vector<Json>& traces) {
  return std::any_of(traces.begin(), traces.end(), [](const Json& trace) {
    if (is_non_blank_string(platform::find_member(trace, "error"))) return true;
    const Json* response = platform::find_member(trace, "response");
    return response != nullptr && is_non_blank_string(platform::find_member(*response, "error"));
  });
}

}  // namespace host_chat_turn::turn_record
