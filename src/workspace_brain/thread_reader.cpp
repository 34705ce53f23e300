/*
 * Turns the rows of the brain database into JSON: whole thread documents, single turns, revision
 * lists and the lighter thread index. Row readers build headers, turns and events by column
 * position, and the readers above them put events under their turns and join each event with its
 * observation. A turn without a completion time gets extra care, because turn_place decides from
 * its status and owning process whether it still runs, and where. Reading is not always free of
 * writes: load_index first stores titles for untitled threads, and take_back_turn closes an
 * abandoned turn. The functions that take a path open their own connection, while those that take
 * a connection open no transaction, so their several queries share one snapshot only if the caller
 * holds one.
 */
#include "workspace_brain/thread_reader.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/text/text.hpp"
#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/brain_time.hpp"
#include "workspace_brain/feed_loader.hpp"
#include "workspace_brain/json_columns.hpp"
#include "workspace_brain/observation_reader.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/raw_event_conversion.hpp"
#include "workspace_brain/schema_checks.hpp"
#include "workspace_brain/tavrin_job_id.hpp"
#include "workspace_brain/title_rule.hpp"
#include "workspace_brain/turn_owner.hpp"
#include "workspace_brain/turn_upsert.hpp"

namespace workspace_brain {
namespace {

using platform::Json;
using platform::sqlite::Connection;
using platform::sqlite::DbResult;
using platform::sqlite::Statement;

// Leaves `name` as the result object, so the value is read as `*name`, and returns the error from
// the enclosing function or lambda. It expands to two statements and therefore cannot be the
// unbraced body of an `if`.
#define BRAIN_TRY(name, expr)                                      \
  auto name = (expr);                                              \
  if (!name) return std::unexpected(std::move(name.error()))

// The fallback carries the meaning of a column without usable JSON, so each caller picks the shape
// its readers expect: an empty array for tags, null for a plan.
Json json_or(const std::optional<std::string>& text, Json fallback) {
  auto value = json_column(text);
  return value ? std::move(*value) : std::move(fallback);
}

Json text_or_null(std::optional<std::string> text) { return text ? Json(std::move(*text)) : Json(); }

// The column numbers follow the select list of HEADER_QUERY, so the two must change together. One
// column that cannot be read fails the whole header.
DbResult<Json> header_from_row(const Statement& row) {
  BRAIN_TRY(id, row.column_text(0));
  BRAIN_TRY(title, row.column_text(1));
  BRAIN_TRY(summary, row.column_text(2));
  BRAIN_TRY(tags, row.column_optional_text(3));
  BRAIN_TRY(status, row.column_text(4));
  BRAIN_TRY(model, row.column_optional_text(5));
  BRAIN_TRY(plan, row.column_optional_text(6));
  BRAIN_TRY(ledger, row.column_optional_text(7));
  BRAIN_TRY(metadata, row.column_optional_text(8));
  BRAIN_TRY(created, row.column_optional_text(9));
  BRAIN_TRY(updated, row.column_optional_text(10));
  Json header = Json::object();
  header["id"] = std::move(*id);
  header["title"] = std::move(*title);
  header["summary"] = std::move(*summary);
  header["tags"] = json_or(*tags, Json::array());
  header["status"] = std::move(*status);
  header["model"] = text_or_null(std::move(*model));
  header["activePlan"] = json_or(*plan, Json());
  header["ledger"] = json_or(*ledger, Json::array());
  header["metadata"] = json_or(*metadata, Json());
  header["createdAt"] = text_or_null(std::move(*created));
  header["updatedAt"] = text_or_null(std::move(*updated));
  return header;
}

// Stored metadata is the base object and the columns are laid over it. With metadata
// {"status":"running","model":"x"} and "y" in the model column, the turn keeps status "running"
// but gets model "y". Status and error have no column here, so they come from the metadata alone.
DbResult<std::pair<std::string, Json>> turn_from_row(const Statement& row) {
  BRAIN_TRY(metadata, row.column_optional_text(7));
  Json turn = Json::object();
  // Metadata that is no object is dropped, because the keyed writes below need an object to write
  // into.
  if (auto parsed = json_column(*metadata); parsed && parsed->is_object()) turn = std::move(*parsed);
  BRAIN_TRY(id, row.column_text(0));
  BRAIN_TRY(user_message, row.column_optional_text(1));
  BRAIN_TRY(started, row.column_optional_text(2));
  BRAIN_TRY(completed, row.column_optional_text(3));
  BRAIN_TRY(usage, row.column_optional_text(4));
  BRAIN_TRY(tool_count, row.column_int64(5));
  BRAIN_TRY(model, row.column_optional_text(6));
  BRAIN_TRY(tunnel, row.column_optional_text(8));
  BRAIN_TRY(cloud, row.column_optional_text(9));
  // Copied, not moved: the id is still needed for the returned pair.
  turn["id"] = *id;
  turn["userMessage"] = json_or(*user_message, Json());
  turn["startedAt"] = text_or_null(std::move(*started));
  turn["completedAt"] = text_or_null(std::move(*completed));
  turn["tokenUsage"] = json_or(*usage, Json::object());
  turn["toolCount"] = *tool_count;
  turn["model"] = text_or_null(std::move(*model));
  turn["remoteTunnelRunId"] = text_or_null(std::move(*tunnel));
  turn["cloudRunId"] = text_or_null(std::move(*cloud));
  // Replaces any value of that name from the metadata, so append_event has an empty array to push
  // into.
  turn["rawEvents"] = Json::array();
  return std::pair{std::move(*id), std::move(turn)};
}

// Columns 1.. of the events query; column 0 is the turn id.
DbResult<std::pair<std::string, Json>> event_from_row(const Statement& row) {
  // The storage id is returned beside the event and not put in it; append_event uses it to find
  // the observation, which is not keyed by the event's own id.
  BRAIN_TRY(storage_id, row.column_text(1));
  BRAIN_TRY(id, row.column_text(2));
  BRAIN_TRY(type, row.column_text(3));
  Json event = Json::object();
  event["id"] = std::move(*id);
  event["type"] = std::move(*type);
  // The counter walks the select list in order: 4 to 8 are role to content, 9 the arguments, 10
  // and 11 result and error, 12 metadata, 13 images, 14 the creation time. A column added to the
  // events queries must be read at the same place here.
  int column = 4;
  for (std::string_view key : {"role", "toolCallId", "name", "status", "content"}) {
    BRAIN_TRY(value, row.column_optional_text(column++));
    insert_optional_string(event, key, std::move(*value));
  }
  BRAIN_TRY(args, row.column_optional_text(column++));
  event["args"] = json_or(*args, Json::object());
  for (std::string_view key : {"result", "error"}) {
    BRAIN_TRY(value, row.column_optional_text(column++));
    insert_optional_string(event, key, std::move(*value));
  }
  BRAIN_TRY(metadata, row.column_optional_text(column++));
  BRAIN_TRY(images, row.column_optional_text(column++));
  BRAIN_TRY(created, row.column_optional_text(column++));
  event["metadata"] = json_or(*metadata, Json());
  event["images"] = json_or(*images, Json());
  insert_optional_string(event, "createdAt", std::move(*created));
  return std::pair{std::move(*storage_id), std::move(event)};
}

constexpr std::string_view HEADER_QUERY =
    "SELECT id, title, summary, tags_json, status, model, active_plan_json, ledger_json, metadata_json, "
    "created_at, updated_at FROM threads WHERE id = ?1 LIMIT 1";
// turn_from_row reads these ten columns by position. TURN_QUERY repeats them in the same order and
// puts the revision after them, at column 10.
constexpr std::string_view TURNS_QUERY =
    "SELECT id, user_message_json, started_at, completed_at, token_usage_json, tool_count, model, metadata_json, "
    "remote_tunnel_run_id, cloud_run_id FROM turns WHERE thread_id = ?1 ORDER BY turn_index ASC";
// VV_STORED_OWNER_SQL is joined to its neighbours as a string literal at compile time, so it has
// to stay a macro that expands to a literal.
constexpr std::string_view TURN_OWNER_QUERY = "SELECT " VV_STORED_OWNER_SQL " FROM turns WHERE id = ?1";
constexpr std::string_view UNFINISHED_TURNS_QUERY =
    "SELECT id, metadata_json, " VV_STORED_OWNER_SQL " FROM turns WHERE thread_id = ?1 AND completed_at IS NULL";
// All events of the thread at once, grouped by turn afterwards; per-turn
// queries cost a round trip each on long threads.
constexpr std::string_view EVENTS_QUERY =
    "SELECT r.turn_id, r.storage_id, r.id, r.type, r.role, r.tool_call_id, r.name, r.status, r.content, "
    "r.args_json, r.result, r.error, r.metadata_json, r.images_json, r.created_at "
    "FROM raw_events r JOIN turns t ON t.id = r.turn_id WHERE t.thread_id = ?1 "
    "ORDER BY r.turn_id, r.event_index ASC";

constexpr std::string_view TURN_QUERY =
    "SELECT id, user_message_json, started_at, completed_at, token_usage_json, tool_count, model, metadata_json, "
    "remote_tunnel_run_id, cloud_run_id, revision FROM turns WHERE id = ?1 LIMIT 1";
// Keeps the select list of EVENTS_QUERY, including the turn id at column 0 that its reader does
// not use, so that event_from_row serves both queries.
constexpr std::string_view TURN_EVENTS_QUERY =
    "SELECT r.turn_id, r.storage_id, r.id, r.type, r.role, r.tool_call_id, r.name, r.status, r.content, "
    "r.args_json, r.result, r.error, r.metadata_json, r.images_json, r.created_at "
    "FROM raw_events r WHERE r.turn_id = ?1 ORDER BY r.event_index ASC";
constexpr std::string_view TURN_REVISIONS_QUERY =
    "SELECT id, revision, turn_index FROM turns WHERE thread_id = ?1 ORDER BY turn_index ASC";
// Found through the thread's revision index, so a long chat's few changed
// turns are read without visiting the others.
constexpr std::string_view TURN_REVISIONS_SINCE_QUERY =
    "SELECT id, revision, turn_index FROM turns WHERE thread_id = ?1 AND revision > ?2";
constexpr std::string_view TURN_COUNT_QUERY = "SELECT COUNT(*) FROM turns WHERE thread_id = ?1";

// `uncertain`: another instance's, and this process cannot tell whether
// that instance still runs (turn_owner.hpp).
enum class TurnPlace { ended, here, elsewhere, uncertain, gone };

// Where a turn whose row says `status` and `completed_at` runs. Until its
// last store a turn is "running" with no completion time; the process that
// stores it says whether it still runs.
TurnPlace turn_place(std::string_view turn_id, const std::optional<std::string>& status, bool completed,
                     const std::optional<std::string>& owner) {
  // A missing status also counts as ended, since it differs from the running status. Only a turn
  // that says "running" and has no completion time goes on to the owner checks.
  if (completed || status != TURN_RUNNING_STATUS) return TurnPlace::ended;
  // Asked before owner_state, so a turn of this process is never classed by the state of its owner
  // record.
  if (stored_by_this_process(turn_id) || owner == this_process_owner()) return TurnPlace::here;
  switch (owner_state(owner)) {
    case OwnerState::gone: return TurnPlace::gone;
    case OwnerState::unknown: return TurnPlace::uncertain;
    case OwnerState::alive: break;
  }
  // Reached only when the owner is another process that is known to be alive.
  return TurnPlace::elsewhere;
}

// The process that stores the turn; nothing read where the file has no
// owners (a connection that did not come through the opener).
std::optional<std::optional<std::string>> turn_owner(Connection& connection, const std::string& turn_id) {
  // The outer optional is empty when the owner could not be read or the turn has no row; the inner
  // one is empty when the row exists but its owner is NULL. turn_place still judges the second
  // case, while the first leaves the turn untouched.
  auto row = connection.query(TURN_OWNER_QUERY, turn_id);
  if (!row) return std::nullopt;
  auto found = row->step();
  if (!found || !*found) return std::nullopt;
  auto owner = row->column_optional_text(0);
  if (!owner) return std::nullopt;
  return std::move(*owner);
}

// A window shows a running turn as its owner stands: running here, running
// in another instance (which alone stores and ends it), or ended with the
// program that ran it. Only running turns are looked up; they are few.
void say_where_turn_runs(Connection& connection, Json& turn) {
  const std::string id = string_field(turn, "id").value_or("");
  const auto status = trimmed_text_field(turn, "status");
  const bool completed = !turn["completedAt"].is_null();
  // Returns before the owner query, so a finished turn costs no extra read.
  if (completed || status != TURN_RUNNING_STATUS) return;
  const auto owner = turn_owner(connection, id);
  // Without an owner to judge by, the turn is shown as it is stored, still "running".
  if (!owner) return;
  switch (turn_place(id, status, completed, *owner)) {
    case TurnPlace::ended:
    case TurnPlace::here: return;
    case TurnPlace::elsewhere: turn[std::string(RUNS_ELSEWHERE_KEY)] = true; return;
    case TurnPlace::uncertain:
      turn[std::string(RUNS_ELSEWHERE_KEY)] = true;
      turn[std::string(OWNER_UNKNOWN_KEY)] = true;
      return;
    case TurnPlace::gone:
      // Changes only the JSON being returned. The row keeps its running status and its empty
      // completion time, so later reads work this out again until something stores an end for the
      // turn.
      turn["status"] = std::string(TURN_FAILED_STATUS);
      turn["error"] = std::string(PROGRAM_STOPPED_TURN_TEXT);
      return;
  }
}

// One event row as the thread document holds it: its observation put in and
// the durable events it stands for appended to `target`.
void append_event(Json event, std::string_view storage_id, std::unordered_map<std::string, Json>& observations,
                  Json& target) {
  // The observation is moved out of the map, so a map is good for one pass over the events. An
  // event without one gets an explicit null.
  auto found = observations.find(std::string(storage_id));
  event["observation"] = found == observations.end() ? Json() : std::move(found->second);
  lift_paint_face_from_metadata(event);
  const std::string created = string_field(event, "createdAt").value_or("");
  // One stored row can give a number of entries other than one, so the length of rawEvents need
  // not match the count of rows. The observation and the lifted metadata must be in the event
  // before this conversion reads it.
  for (auto& durable : durable_raw_events_from_runtime_tool_event(event, created)) {
    target.push_back(std::move(durable));
  }
}

platform::Result<std::vector<std::string>> thread_ids_newest_first(Connection& connection) {
  // load_index uses the same ordering text with `threads` aliased as t and joined to turns, so the
  // column names in it must resolve in both queries.
  auto statement =
      connection.prepare("SELECT id FROM threads ORDER BY " + std::string(THREAD_RECENCY_SQL) + " DESC");
  if (!statement) return platform::fail(error_string(statement.error()));
  std::vector<std::string> ids;
  auto walked = statement->for_each_row([&](const Statement& row) -> DbResult<void> {
    BRAIN_TRY(id, row.column_text(0));
    ids.push_back(std::move(*id));
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  return ids;
}

bool has_job_id(const Json& object) {
  auto id = trimmed_text_field(object, "tavrinJobId");
  return id.has_value();
}

platform::Result<void> fill_map_and_project(Connection& connection, DesktopBrainState& state) {
  auto map = read_json_map(connection);
  if (!map) return platform::fail(map.error());
  state.tab_thread_map = std::move(*map);
  auto project = read_meta(connection, "workspace");
  if (!project) return platform::fail(project.error());
  // A database without a stored project gives null here; only a failed read is an error.
  state.project = project->value_or(Json());
  return {};
}

// Writes the title cut from the first user message over every placeholder
// title; one statement per thread, no transaction across them.
platform::Result<void> seal_untitled_titles(Connection& connection) {
  // TRIM makes "  New Chat " match, but the comparison is case sensitive, so "new chat" counts as
  // a real title. Only the first turn is looked at: a thread with no turns, or whose first turn
  // has no message, keeps its placeholder even if a later turn has text.
  auto statement = connection.prepare(
      "SELECT t.id, (SELECT u.user_message_json FROM turns u WHERE u.thread_id = t.id "
      "ORDER BY u.turn_index ASC LIMIT 1) FROM threads t WHERE TRIM(COALESCE(t.title, '')) = '' "
      "OR TRIM(t.title) IN ('New Chat', 'New Thread', 'Side chat')");
  if (!statement) return platform::fail(error_string(statement.error()));
  // Titles are gathered in full before the first write, so the select is not walking the table
  // while its rows change.
  std::vector<std::pair<std::string, std::string>> titles;
  auto walked = statement->for_each_row([&](const Statement& row) -> DbResult<void> {
    BRAIN_TRY(id, row.column_text(0));
    BRAIN_TRY(message, row.column_optional_text(1));
    if (!*message || platform::text::is_blank(**message)) return {};
    const Json parsed = json_column(*message).value_or(Json());
    std::string title = title_from_user_content(user_content_from_message(&parsed));
    if (!title.empty()) titles.emplace_back(std::move(*id), std::move(title));
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  for (const auto& [id, title] : titles) {
    // A failure stops the loop, and the titles already written stay. The next run picks up the
    // rest, since those threads still match the placeholder test.
    if (auto applied = apply_title_if_unlocked(connection, id, title, std::nullopt); !applied) {
      return platform::fail(applied.error());
    }
  }
  return {};
}

}  // namespace

platform::OrderedJson DesktopBrainState::to_json() const {
  platform::OrderedJson out = platform::OrderedJson::object();
  out["threads"] = threads;
  out["tabThreadMap"] = tab_thread_map;
  out["project"] = project;
  return out;
}

// Three outcomes: a failure, an empty optional for an unknown thread, or the header. Callers must
// test both levels before they use the value.
platform::Result<std::optional<Json>> read_thread_header(Connection& connection, std::string_view thread_id) {
  auto statement = connection.query(HEADER_QUERY, thread_id);
  if (!statement) return platform::fail(error_string(statement.error()));
  auto row = statement->step();
  if (!row) return platform::fail(error_string(row.error()));
  if (!*row) return std::optional<Json>();
  auto header = header_from_row(*statement);
  if (!header) return platform::fail(error_string(header.error()));
  return std::optional<Json>(std::move(*header));
}

platform::Result<std::optional<Json>> read_thread(Connection& connection, std::string_view thread_id) {
  auto header = read_thread_header(connection, thread_id);
  if (!header || !*header) return header;
  // Refers into `header`, which is why returning `header` at the end hands back the document with
  // its turns added.
  Json& document = **header;

  std::vector<Json> turns;
  // Holds positions, not pointers, because the vector may move its elements while it grows. Turns
  // come in turn order but events come sorted by turn id, so each event finds its turn through
  // this map.
  std::unordered_map<std::string, std::size_t> turn_at;
  auto turn_rows = connection.query(TURNS_QUERY, thread_id);
  if (!turn_rows) return platform::fail(error_string(turn_rows.error()));
  auto walked = turn_rows->for_each_row([&](const Statement& row) -> DbResult<void> {
    BRAIN_TRY(turn, turn_from_row(row));
    turn_at.emplace(turn->first, turns.size());
    turns.push_back(std::move(turn->second));
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  // Runs after the walk is over, because each running turn issues a query of its own.
  for (Json& turn : turns) say_where_turn_runs(connection, turn);

  if (!turns.empty()) {
    auto observations = read_thread_observations(connection, thread_id);
    auto event_rows = connection.query(EVENTS_QUERY, thread_id);
    if (!event_rows) return platform::fail(error_string(event_rows.error()));
    walked = event_rows->for_each_row([&](const Statement& row) -> DbResult<void> {
      BRAIN_TRY(turn_id, row.column_text(0));
      BRAIN_TRY(event, event_from_row(row));
      auto at = turn_at.find(*turn_id);
      // Turns and events are read by separate statements, so a turn stored by another connection
      // in between can have events here without an entry in the map. Those events are skipped.
      if (at == turn_at.end()) return {};
      append_event(std::move(event->second), event->first, observations, turns[at->second]["rawEvents"]);
      return {};
    });
    if (!walked) return platform::fail(error_string(walked.error()));
  }
  // A thread without turns gets an empty array, so the member is present in every document
  // returned.
  document["turns"] = Json(std::move(turns));
  return header;
}

namespace {

// Lets the revision readers tell an unknown thread from one that has no turns, which their own
// queries would both answer with zero rows.
platform::Result<bool> thread_row_exists(Connection& connection, std::string_view thread_id) {
  auto header = connection.query("SELECT 1 FROM threads WHERE id = ?1 LIMIT 1", thread_id);
  if (!header) return platform::fail(error_string(header.error()));
  auto found = header->step();
  if (!found) return platform::fail(error_string(found.error()));
  return *found;
}

// Takes the query's result unopened, so a failed query and a failed walk are reported in one
// place. Both revision queries must select id, revision and turn index in this order.
platform::Result<std::vector<TurnRevision>> turn_revision_rows(platform::sqlite::DbResult<Statement> rows) {
  if (!rows) return platform::fail(error_string(rows.error()));
  std::vector<TurnRevision> turns;
  auto walked = rows->for_each_row([&](const Statement& row) -> DbResult<void> {
    BRAIN_TRY(id, row.column_text(0));
    BRAIN_TRY(revision, row.column_int64(1));
    BRAIN_TRY(turn_index, row.column_int64(2));
    turns.push_back(TurnRevision{std::move(*id), *revision, *turn_index});
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  return turns;
}

}  // namespace

// An empty optional means there is no such thread; an empty list inside it means the thread has no
// turns.
platform::Result<std::optional<std::vector<TurnRevision>>> read_turn_revisions(Connection& connection,
                                                                                std::string_view thread_id) {
  if (!VV_TRY(thread_row_exists(connection, thread_id))) return std::optional<std::vector<TurnRevision>>();
  return std::optional<std::vector<TurnRevision>>(
      VV_TRY(turn_revision_rows(connection.query(TURN_REVISIONS_QUERY, thread_id))));
}

// The comparison is strict: with a clock of 5, a turn at revision 5 is left out and one at 6 is
// returned. The changed turns come in no promised order. A deleted turn leaves no row to report,
// so only the total shows it: a caller that holds 4 turns and gets no changes and a count of 3 has
// one too many.
platform::Result<std::optional<TurnRevisionsSince>> read_turn_revisions_since(Connection& connection,
                                                                              std::string_view thread_id,
                                                                              std::int64_t clock) {
  if (!VV_TRY(thread_row_exists(connection, thread_id))) return std::optional<TurnRevisionsSince>();
  TurnRevisionsSince since;
  since.changed = VV_TRY(turn_revision_rows(connection.query(TURN_REVISIONS_SINCE_QUERY, thread_id, clock)));
  auto counted = connection.query(TURN_COUNT_QUERY, thread_id);
  if (!counted) return platform::fail(error_string(counted.error()));
  auto row = counted->step();
  if (!row) return platform::fail(error_string(row.error()));
  // COUNT without grouping gives one row even for zero turns, so a missing row is a failure and
  // not a count of zero.
  if (!*row) return platform::fail(std::string("counting a thread's turns returned no row"));
  auto count = counted->column_int64(0);
  if (!count) return platform::fail(error_string(count.error()));
  since.turn_count = *count;
  return std::optional<TurnRevisionsSince>(std::move(since));
}

// Gives the turn as stored: unlike read_thread it does not ask where the turn runs, so a turn
// whose program is gone still reads "running" here.
platform::Result<std::optional<StoredTurn>> read_stored_turn(Connection& connection, std::string_view turn_id) {
  auto turn_row = connection.query(TURN_QUERY, turn_id);
  if (!turn_row) return platform::fail(error_string(turn_row.error()));
  auto found = turn_row->step();
  if (!found) return platform::fail(error_string(found.error()));
  if (!*found) return std::optional<StoredTurn>();
  auto turn = turn_from_row(*turn_row);
  if (!turn) return platform::fail(error_string(turn.error()));
  auto revision = turn_row->column_int64(10);
  if (!revision) return platform::fail(error_string(revision.error()));
  StoredTurn stored{std::move(turn->second), *revision};

  auto observations = read_turn_observations(connection, turn_id);
  auto event_rows = connection.query(TURN_EVENTS_QUERY, turn_id);
  if (!event_rows) return platform::fail(error_string(event_rows.error()));
  // Points into `stored`, so `stored` may be moved only after the walk has ended.
  Json& target = stored.turn["rawEvents"];
  auto walked = event_rows->for_each_row([&](const Statement& row) -> DbResult<void> {
    BRAIN_TRY(event, event_from_row(row));
    append_event(std::move(event->second), event->first, observations, target);
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  return std::optional<StoredTurn>(std::move(stored));
}

platform::Result<std::optional<Json>> load_thread(const std::filesystem::path& database, std::string_view thread_id) {
  auto connection = open(database);
  if (!connection) return platform::fail(connection.error());
  return read_thread(*connection, thread_id);
}

platform::Result<bool> turn_running_elsewhere(const std::filesystem::path& database, std::string_view thread_id) {
  std::error_code missing;
  // An absent file answers false before `open` is called, and the error code overload keeps a file
  // system error from throwing.
  if (!std::filesystem::is_regular_file(database, missing)) return false;
  auto connection = open(database);
  if (!connection) return platform::fail(connection.error());
  auto rows = connection->query(UNFINISHED_TURNS_QUERY, thread_id);
  if (!rows) return platform::fail(error_string(rows.error()));
  bool elsewhere = false;
  auto walked = rows->for_each_row([&](const Statement& row) -> DbResult<void> {
    BRAIN_TRY(id, row.column_text(0));
    BRAIN_TRY(metadata, row.column_optional_text(1));
    BRAIN_TRY(owner, row.column_optional_text(2));
    std::optional<std::string> status;
    if (auto parsed = json_column(*metadata); parsed && parsed->is_object()) {
      // Status stays empty when the metadata is no object, and turn_place then calls the turn
      // ended, so such a row does not make the chat look busy.
      status = trimmed_text_field(*parsed, "status");
    }
    // The query already selects only rows without a completion time, hence the fixed false.
    const TurnPlace place = turn_place(*id, status, false, *owner);
    // An owner whose state is unknown counts as running, while one that is gone does not, so turns
    // left by a dead program do not hold the thread.
    if (place == TurnPlace::elsewhere || place == TurnPlace::uncertain) elsewhere = true;
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  return elsewhere;
}

platform::Result<DesktopBrainState> load_state(const std::filesystem::path& database) {
  auto connection = open(database);
  if (!connection) return platform::fail(connection.error());
  auto ids = thread_ids_newest_first(*connection);
  if (!ids) return platform::fail(ids.error());
  DesktopBrainState state;
  for (const auto& id : *ids) {
    auto document = read_thread(*connection, id);
    if (!document) return platform::fail(document.error());
    // The ids were listed earlier, so a thread deleted since then is passed over and does not fail
    // the load.
    if (!*document) continue;
    const Json& thread = **document;
    const Json* metadata = platform::find_member(thread, "metadata");
    // Threads that belong to a job are left out of the state. The test needs the header's
    // metadata, so it comes after the whole document has been read.
    if (has_job_id(thread) || (metadata != nullptr && metadata->is_object() && has_job_id(*metadata))) continue;
    // `thread` and `metadata` refer into this document, so neither may be used after the move.
    state.threads.push_back(std::move(**document));
  }
  VV_TRY(fill_map_and_project(*connection, state));
  return state;
}

platform::Result<DesktopBrainState> load_index(const std::filesystem::path& database) {
  auto connection = open(database);
  if (!connection) return platform::fail(connection.error());
  // Comes before the listing so that the index already shows the titles it stores. A failure here
  // fails the whole load.
  VV_TRY(seal_untitled_titles(*connection));

  // The left join keeps threads without turns, and COUNT(u.id) skips the NULL such a thread gets,
  // so its count is 0 where COUNT(*) would say 1.
  auto statement = connection->prepare(
      "SELECT t.id, t.title, t.summary, t.status, t.model, t.created_at, t.updated_at, t.metadata_json, "
      "COUNT(u.id) FROM threads t LEFT JOIN turns u ON u.thread_id = t.id GROUP BY t.id ORDER BY " +
      std::string(THREAD_RECENCY_SQL) + " DESC");
  if (!statement) return platform::fail(error_string(statement.error()));
  DesktopBrainState state;
  auto walked = statement->for_each_row([&](const Statement& row) -> DbResult<void> {
    BRAIN_TRY(id, row.column_text(0));
    BRAIN_TRY(title, row.column_text(1));
    BRAIN_TRY(summary, row.column_text(2));
    BRAIN_TRY(status, row.column_text(3));
    BRAIN_TRY(model, row.column_optional_text(4));
    BRAIN_TRY(created, row.column_optional_text(5));
    BRAIN_TRY(updated, row.column_optional_text(6));
    BRAIN_TRY(metadata, row.column_optional_text(7));
    BRAIN_TRY(turn_count, row.column_int64(8));
    // Skips only this row; the walk goes on with the next thread.
    if (tavrin_job_id_from_metadata_raw(*metadata)) return {};
    Json entry = Json::object();
    entry["id"] = std::move(*id);
    entry["title"] = std::move(*title);
    entry["summary"] = std::move(*summary);
    entry["status"] = std::move(*status);
    entry["model"] = text_or_null(std::move(*model));
    entry["createdAt"] = text_or_null(std::move(*created));
    entry["updatedAt"] = text_or_null(std::move(*updated));
    entry["turnCount"] = *turn_count;
    state.threads.push_back(std::move(entry));
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  VV_TRY(fill_map_and_project(*connection, state));
  return state;
}

platform::Result<void> take_back_turn(const std::filesystem::path& database, std::string_view thread_id,
                                      std::string_view turn_id, const platform::time::Clock& clock) {
  // The bound values are the trimmed ids, so spaces around an id passed in do not make the lookup
  // miss.
  const std::string thread(platform::text::trim(thread_id));
  const std::string turn(platform::text::trim(turn_id));
  auto connection = open(database);
  if (!connection) return platform::fail(connection.error());
  // Takes the write lock at the start, so no other connection can finish or change the turn
  // between the check of its state and the update.
  auto transaction = platform::sqlite::Transaction::begin(*connection, platform::sqlite::TransactionMode::Immediate);
  if (!transaction) return platform::fail(error_string(transaction.error()));
  // Both ids must match. A turn that belongs to another thread finds no row and ends as a success
  // with nothing written.
  auto rows = connection->query(
      "SELECT metadata_json, " VV_STORED_OWNER_SQL " FROM turns WHERE id = ?1 AND thread_id = ?2 AND completed_at IS NULL",
      turn, thread);
  if (!rows) return platform::fail(error_string(rows.error()));
  auto found = rows->step();
  if (!found) return platform::fail(error_string(found.error()));
  if (!*found) return {};  // ended meanwhile: nothing to take back
  auto text = rows->column_optional_text(0);
  auto owner = rows->column_optional_text(1);
  if (!text || !owner) return platform::fail(std::string("cannot read the turn's record"));
  // Unreadable metadata becomes an empty object, which has no status; turn_place then answers
  // "ended" and the row stays unchanged.
  Json metadata = json_column(*text).value_or(Json::object());
  if (!metadata.is_object()) metadata = Json::object();
  const std::optional<std::string> stored_owner = *owner;
  const auto status = trimmed_text_field(metadata, "status");
  // Everything needed has been copied out of the row, so the read is closed before the same
  // connection writes and commits.
  rows.value().reset();
  // A turn that a living process runs is refused, because that process still stores it. An
  // uncertain owner is treated like a dead one here, although turn_running_elsewhere reports the
  // same turn as running: this call is the way to end it.
  switch (turn_place(turn, status, false, stored_owner)) {
    case TurnPlace::ended: return {};
    case TurnPlace::here:
    case TurnPlace::elsewhere: return platform::fail(std::string(CHAT_BUSY_TEXT));
    case TurnPlace::uncertain:
    case TurnPlace::gone: break;
  }
  // Only status and error are replaced; the other metadata members are written back as they were
  // read.
  metadata["status"] = std::string(TURN_FAILED_STATUS);
  metadata["error"] = std::string(TAKEN_BACK_TURN_TEXT);
  // Status and completion time change in one statement. With the time set, the turn no longer
  // matches the unfinished turns query, and turn_place calls it ended whoever owned it.
  if (auto closed = connection->execute("UPDATE turns SET metadata_json = ?2, completed_at = ?3 WHERE id = ?1", turn,
                                        json_string(metadata), brain_time_text(clock));
      !closed) {
    return platform::fail(error_string(closed.error()));
  }
  // The update counts only once this succeeds, so a failed commit is reported as a failure to take
  // the turn back.
  if (auto committed = transaction->commit(); !committed) return platform::fail(error_string(committed.error()));
  return {};
}

}  // namespace workspace_brain
