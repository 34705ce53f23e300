/*
 * Cuts a stored thread down to a chosen list of turns and returns the thread as it reads
 * afterwards. truncate_thread takes that list from the caller, while truncate_after works it out
 * from a message id by rewinding or deleting. Both check the list with check_kept_turns and then
 * pass it to rewrite_turns, inside one immediate transaction that refuses while turns run. The
 * result is read back through reload only after the commit, on a connection of its own.
 */
#include "workspace_brain/thread_truncate.hpp"
#include "workspace_brain/turn_upsert.hpp"

#include <optional>
#include <unordered_set>

#include "platform/sqlite/sqlite.hpp"
#include "platform/text/text.hpp"
#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/brain_time.hpp"
#include "workspace_brain/feed_loader.hpp"
#include "workspace_brain/json_columns.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/raw_event_selectors.hpp"
#include "workspace_brain/row_writers.hpp"
#include "workspace_brain/thread_reader.hpp"
#include "workspace_brain/trace_requests.hpp"

namespace workspace_brain {
namespace {

using platform::Json;
using platform::sqlite::Connection;
using platform::sqlite::Statement;
using platform::sqlite::Transaction;
using platform::sqlite::TransactionMode;

// Guards rewrite_turns, which dereferences the id of each kept turn without testing it and uses it
// as the row's key. With the same id twice, the second document would overwrite the first and its
// place in the order.
platform::Result<void> check_kept_turns(const std::vector<Json>& turns) {
  std::unordered_set<std::string> seen;
  for (const auto& turn : turns) {
    auto id = string_field(turn, "id");
    if (!id) return platform::fail("truncate_thread: every kept turn requires id");
    if (!seen.insert(*id).second) return platform::fail("truncate_thread: duplicate turn id in kept turns");
  }
  return {};
}

platform::Result<bool> thread_exists(Connection& connection, std::string_view thread_id) {
  auto statement = connection.query("SELECT COUNT(*) FROM threads WHERE id = ?1", thread_id);
  if (!statement) return platform::fail(error_string(statement.error()));
  // A COUNT(*) query yields one row even when nothing matches, so an unknown thread shows up as 0
  // and not as a missing row.
  auto row = statement->step();
  if (!row) return platform::fail(error_string(row.error()));
  auto count = statement->column_int64(0);
  if (!count) return platform::fail(error_string(count.error()));
  return *count > 0;
}

// Steps 6 to 8 of the cut, on the caller's connection and transaction.
platform::Result<void> rewrite_turns(Connection& connection, std::string_view thread_id,
                                     const std::vector<Json>& kept, const platform::time::Clock& clock) {
  std::unordered_set<std::string> kept_ids;
  // Relies on check_kept_turns having passed: a turn without an id would dereference an empty
  // optional here.
  for (const auto& turn : kept) kept_ids.insert(*string_field(turn, "id"));
  std::vector<std::string> dropped;
  {
    // The ids are gathered first and the statement ends with this block, so the deletes below do
    // not change the table while it is being walked.
    auto statement = connection.query("SELECT id FROM turns WHERE thread_id = ?1", thread_id);
    if (!statement) return platform::fail(error_string(statement.error()));
    auto walked = statement->for_each_row([&](const Statement& row) -> platform::sqlite::DbResult<void> {
      auto id = row.column_text(0);
      if (!id) return std::unexpected(id.error());
      if (!kept_ids.contains(*id)) dropped.push_back(std::move(*id));
      return {};
    });
    if (!walked) return platform::fail(error_string(walked.error()));
  }
  for (const auto& id : dropped) {
    // Events and traces of a dropped turn go before its row, while the id still names a stored
    // turn.
    VV_TRY(delete_raw_events_for_turn(connection, id));
    VV_TRY(db(connection.execute("DELETE FROM model_call_traces WHERE turn_id = ?1", id)));
    VV_TRY(db(connection.execute("DELETE FROM turns WHERE id = ?1", id)));
  }
  platform::sqlite::StatementCache statements(connection);
  // One memory of the chain for the whole chat: each turn's calls repeat
  // the one before, so a long chat's kept turns are not looked up message
  // by message each.
  RequestChainMemo memo;
  // Places are numbered afresh from 0 in list order. With A, B, C stored and C, A kept, B is
  // deleted above, C is written with 0 and A with 1.
  std::int64_t index = 0;
  for (const auto& turn : kept) {
    const std::string id = *string_field(turn, "id");
    // In place rather than REPLACE: a replaced row would take the turn's
    // stored traces with it through the cascade.
    VV_TRY(write_turn_row_in_place(statements, thread_id, id, index++, turn));
    // Events are replaced whole: the stored ones go first, then the document's list is written.
    // That is how a shortened "rawEvents" from a rewind or a delete takes effect, since events
    // missing from the list are not looked for one by one.
    VV_TRY(delete_raw_events_for_turn(connection, id));
    if (auto done = write_raw_event_rows(connection, thread_id, id, platform::find_member(turn, "rawEvents")); !done) {
      return done;
    }
    // Without the member no trace row is touched, so a caller can send back a turn without its
    // traces and lose none of them.
    if (const Json* traces = platform::find_member(turn, "modelCallTraces")) {
      VV_TRY(write_model_call_trace_rows(statements, id, traces, memo));
    }
  }
  return db(connection.execute("UPDATE threads SET updated_at = ?1 WHERE id = ?2", brain_time_text(clock), thread_id));
}

// Runs after the commit, so an error from here does not mean the cut was undone. The thread can be
// missing at this point when another connection deleted it between the commit and this read.
platform::Result<Json> reload(const std::filesystem::path& database, const std::string& thread_id) {
  auto loaded = load_thread(database, thread_id);
  if (!loaded) return platform::fail(loaded.error());
  if (!*loaded) return platform::fail("truncate_thread: thread vanished after truncate: " + platform::text::quote_prefix(thread_id));
  return std::move(**loaded);
}

// Folds a missing "rawEvents" and one that is not an array into null, so callers have one case to
// test before they index it.
const Json* events_of(const Json& turn) {
  const Json* events = platform::find_member(turn, "rawEvents");
  return events != nullptr && events->is_array() ? events : nullptr;
}

// string_field gives an optional, and an empty one never equals a text, so a message without an id
// does not match.
bool is_user_message(const Json& turn, std::string_view message_id) {
  const Json* message = platform::find_member(turn, "userMessage");
  return message != nullptr && string_field(*message, "id") == message_id;
}

// Call it only once is_user_message has matched the turn, which proves that "userMessage" is there
// to be read.
Json rewound_user_message(const Json& turn) {
  Json message = turn["userMessage"];
  if (message.is_object() && !message.contains("type")) message["type"] = "user";
  return message;
}

// Shapes an event like a message, with a fallback for each field. {"id": "e1", "type": "system",
// "name": "n"} gives id "e1", type and role "system" and content "n", with metadata and images
// null. A "toolCallId" wins over "id", and an event that has no role and is not of type "system"
// becomes "assistant".
Json rewound_event(const Json& event) {
  const auto type = string_field(event, "type");
  Json message = Json::object();
  message["id"] = string_field(event, "toolCallId").value_or(string_field(event, "id").value_or(""));
  message["type"] = type.value_or("message");
  message["role"] = string_field(event, "role").value_or(type == "system" ? "system" : "assistant");
  message["content"] = string_field(event, "content").value_or(string_field(event, "name").value_or(""));
  const Json* metadata = platform::find_member(event, "metadata");
  message["metadata"] = metadata ? *metadata : Json();
  const Json* images = platform::find_member(event, "images");
  message["images"] = images ? *images : Json();
  return message;
}

// The turns before the message, the message itself; nothing when absent.
std::optional<std::pair<std::vector<Json>, Json>> rewind_turns(const std::vector<Json>& turns,
                                                               std::string_view message_id) {
  // Collects turns until the first match and leaves out whatever follows it. The user message is
  // tested before the events, since it opens the turn: a match there drops the turn whole.
  std::vector<Json> kept;
  for (const auto& turn : turns) {
    if (is_user_message(turn, message_id)) return std::pair{std::move(kept), rewound_user_message(turn)};
    if (const Json* events = events_of(turn)) {
      for (std::size_t k = 0; k < events->size(); ++k) {
        if (!event_matches_message((*events)[k], message_id)) continue;
        // With events e0, e1, e2 and a match on e1, a copy of the turn holding only e0 is kept and
        // e1 is handed back. A match on e0 (k is 0) would leave no events, so the turn is not kept
        // at all.
        if (k > 0) {
          Json cut = turn;
          cut["rawEvents"] = Json(std::vector<Json>(events->begin(), events->begin() + static_cast<long>(k)));
          kept.push_back(std::move(cut));
        }
        return std::pair{std::move(kept), rewound_event((*events)[k])};
      }
    }
    kept.push_back(turn);
  }
  // Distinct from a match in the first turn, which returns a pair whose list of kept turns is
  // empty.
  return std::nullopt;
}

}  // namespace

const platform::json_record::RecordReader<TruncateThreadArgs>& TruncateThreadArgs::json_reader() {
  static const auto reader = platform::json_record::RecordReader<TruncateThreadArgs>("TruncateThreadArgs")
                                 .required("threadId", &TruncateThreadArgs::thread_id)
                                 .required("turns", &TruncateThreadArgs::turns);
  return reader;
}

// The mode is read as plain text; its value is judged in truncate_after, so a wrong one fails
// there and not while the record is read.
const platform::json_record::RecordReader<TruncateAfterArgs>& TruncateAfterArgs::json_reader() {
  static const auto reader = platform::json_record::RecordReader<TruncateAfterArgs>("TruncateAfterArgs")
                                 .required("threadId", &TruncateAfterArgs::thread_id)
                                 .required("messageId", &TruncateAfterArgs::message_id)
                                 .required("mode", &TruncateAfterArgs::mode);
  return reader;
}

platform::Result<Json> truncate_thread(const std::filesystem::path& database, const TruncateThreadArgs& args,
                                       const platform::time::Clock& clock) {
  const std::string thread_id(platform::text::trim(args.thread_id));
  if (thread_id.empty()) return platform::fail("truncate_thread requires thread_id");
  VV_TRY(check_kept_turns(args.turns));
  {
    auto connection = open(database);
    if (!connection) return platform::fail(connection.error());
    auto exists = thread_exists(*connection, thread_id);
    if (!exists) return platform::fail(exists.error());
    if (!*exists) return platform::fail("truncate_thread: thread not found: " + platform::text::quote_prefix(thread_id));
    auto transaction = Transaction::begin(*connection, TransactionMode::Immediate);
    if (!transaction) return platform::fail(error_string(transaction.error()));
    // Asked under the write lock: no other connection can store a newly running turn between this
    // answer and the commit.
    VV_TRY(refuse_while_turns_run(*connection, {thread_id}));
    VV_TRY(rewrite_turns(*connection, thread_id, args.turns, clock));
    if (auto committed = transaction->commit(); !committed) return platform::fail(error_string(committed.error()));
  }
  return reload(database, thread_id);
}

namespace {

// Declared ahead because truncate_after calls it and the definition stands below; both must stay
// in the unnamed namespace to be the same function.
platform::Result<std::vector<Json>> delete_message_from_turns(const std::vector<Json>& turns,
                                                              std::string_view message_id);

}  // namespace

platform::Result<platform::OrderedJson> truncate_after(const std::filesystem::path& database,
                                                       const TruncateAfterArgs& args,
                                                       const platform::time::Clock& clock) {
  const std::string thread_id(platform::text::trim(args.thread_id));
  const std::string message_id(platform::text::trim(args.message_id));
  if (thread_id.empty()) return platform::fail("truncate_after requires thread_id");
  if (message_id.empty()) return platform::fail("truncate_after requires message_id");
  // Stays null unless the mode is "rewind", so a delete reports "rewoundMessage" as null.
  Json rewound;
  {
    auto connection = open(database);
    if (!connection) return platform::fail(connection.error());
    auto transaction = Transaction::begin(*connection, TransactionMode::Immediate);
    if (!transaction) return platform::fail(error_string(transaction.error()));
    // read_thread runs several statements without a transaction of its own; the one begun above
    // gives them a single view of the thread.
    auto thread = read_thread(*connection, thread_id);
    if (!thread) return platform::fail(thread.error());
    if (!*thread) return platform::fail("truncate_after: thread not found: " + platform::text::quote_prefix(thread_id));
    VV_TRY(refuse_while_turns_run(*connection, {thread_id}));
    // Stays empty when "turns" is missing or not an array; both modes then end in "message not
    // found".
    std::vector<Json> turns;
    if (const Json* stored = platform::find_member(**thread, "turns"); stored && stored->is_array()) {
      turns = stored->get<std::vector<Json>>();
    }
    // " Rewind " becomes "rewind" here. An unknown mode returns before anything is written.
    const std::string mode = platform::text::ascii_lower(platform::text::trim(args.mode));
    std::vector<Json> kept;
    if (mode == "rewind") {
      auto cut = rewind_turns(turns, message_id);
      if (!cut) return platform::fail("truncate_after: message not found: " + platform::text::quote_prefix(message_id));
      kept = std::move(cut->first);
      rewound = std::move(cut->second);
    } else if (mode == "delete") {
      auto remaining = delete_message_from_turns(turns, message_id);
      if (!remaining) return platform::fail(remaining.error());
      kept = std::move(*remaining);
    } else {
      return platform::fail("truncate_after mode must be rewind or delete, got `" + platform::text::quote_prefix(mode) + "`");
    }
    // Stored documents get the same check as a caller's list, because rewrite_turns depends on it
    // in both cases.
    VV_TRY(check_kept_turns(kept));
    VV_TRY(rewrite_turns(*connection, thread_id, kept, clock));
    if (auto committed = transaction->commit(); !committed) return platform::fail(error_string(committed.error()));
  }
  auto thread = reload(database, thread_id);
  if (!thread) return platform::fail(thread.error());
  // The feed is loaded separately after the thread, so a write by another instance in between can
  // show in the feed and not in the thread.
  auto feed = load_feed_value(database, thread_id);
  if (!feed) return platform::fail(feed.error());
  platform::OrderedJson result = platform::OrderedJson::object();
  result["thread"] = std::move(*thread);
  result["feed"] = std::move(*feed);
  result["rewoundMessage"] = std::move(rewound);
  // Constant, because a message that is not found has already returned as an error in either mode.
  result["found"] = true;
  return result;
}

namespace {

// Every turn without the message: a turn whose user message it is goes
// whole, matching events go, and a turn left without events goes.
platform::Result<std::vector<Json>> delete_message_from_turns(const std::vector<Json>& turns,
                                                              std::string_view message_id) {
  // `found` spans the whole thread and decides about the error, while `removed` below is about one
  // turn. The loop does not stop at a match, so the id is taken out of later turns as well, unlike
  // in a rewind.
  bool found = false;
  std::vector<Json> kept;
  for (const auto& turn : turns) {
    if (is_user_message(turn, message_id)) {
      found = true;
      continue;
    }
    const Json* events = events_of(turn);
    if (events == nullptr) {
      kept.push_back(turn);
      continue;
    }
    bool removed = false;
    auto remaining = events_without_message(*events, message_id, removed);
    // Tested before the check for emptiness, so a turn whose event list was empty from the start
    // is kept; only one emptied by this delete goes.
    if (!removed) {
      kept.push_back(turn);
      continue;
    }
    found = true;
    // The turn goes even if it has a user message: with the single event e1 and a delete of e1,
    // nothing of the turn is kept.
    if (remaining.empty()) continue;
    Json copy = turn;
    copy["rawEvents"] = Json(std::move(remaining));
    kept.push_back(std::move(copy));
  }
  if (!found) return platform::fail("truncate_after: message not found: " + platform::text::quote_prefix(message_id));
  return kept;
}

}  // namespace

}  // namespace workspace_brain
