#include "workspace_brain/turn_upsert.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/sqlite/statement_cache.hpp"
#include "platform/text/text.hpp"
#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/brain_time.hpp"
#include "workspace_brain/file_locations.hpp"
#include "workspace_brain/json_columns.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/raw_event_sync.hpp"
#include "workspace_brain/row_writers.hpp"
#include "workspace_brain/title_rule.hpp"
#include "workspace_brain/trace_sync.hpp"
#include "workspace_brain/turn_owner.hpp"

namespace workspace_brain {
namespace {

using platform::Json;
using platform::sqlite::Connection;
using platform::sqlite::StatementCache;

platform::Result<std::int64_t> turn_index_for(StatementCache& statements, const std::string& thread_id,
                                              const std::string& turn_id) {
  auto existing = statements.query("SELECT turn_index FROM turns WHERE id = ?", turn_id);
  if (!existing) return platform::fail(error_string(existing.error()));
  auto row = (*existing)->step();
  if (!row) return platform::fail(error_string(row.error()));
  if (*row) {
    auto index = (*existing)->column_int64(0);
    (*existing)->reset();
    if (!index) return platform::fail(error_string(index.error()));
    return *index;
  }
  auto counted = statements.query("SELECT COUNT(*) FROM turns WHERE thread_id = ?", thread_id);
  if (!counted) return 0;
  auto counted_row = (*counted)->step();
  if (!counted_row || !*counted_row) return 0;
  auto count = (*counted)->column_int64(0).value_or(0);
  (*counted)->reset();
  return count;
}

constexpr std::string_view LEFT_RUNNING_TURNS_SQL =
    "SELECT id, metadata_json, " VV_STORED_OWNER_SQL " FROM turns WHERE completed_at IS NULL";
// Written only when it differs, so that the stores after the first leave
// the row's revision alone.
constexpr std::string_view OWN_TURN_SQL =
    "UPDATE turns SET owner_process = ?2, owner_process_space = ?3 "
    "WHERE id = ?1 AND (owner_process IS NOT ?2 OR owner_process_space IS NOT ?3)";

// The turns this process has stored, so that closing what an earlier run
// left never touches a turn that runs now.
struct OwnTurns {
  std::mutex mutex;
  std::set<std::string, std::less<>> ids;

  void add(std::string_view id) {
    std::lock_guard lock(mutex);
    ids.emplace(id);
  }
  bool has(std::string_view id) {
    std::lock_guard lock(mutex);
    return ids.find(id) != ids.end();
  }
};

OwnTurns& own_turns() {
  static OwnTurns* turns = new OwnTurns();
  return *turns;
}

constexpr std::string_view UNFINISHED_TURNS_SQL =
    "SELECT id, metadata_json, " VV_STORED_OWNER_SQL
    " FROM turns WHERE thread_id = ?1 AND id <> ?2 AND completed_at IS NULL";
constexpr std::string_view UNFINISHED_TURN_SQL =
    "SELECT id, metadata_json, " VV_STORED_OWNER_SQL " FROM turns "
    "WHERE thread_id = ?1 AND id <> ?2 AND completed_at IS NULL AND id = ?3";
constexpr std::string_view CLOSE_UNFINISHED_TURN_SQL =
    "UPDATE turns SET metadata_json = ?2, completed_at = ?3 WHERE id = ?1";

// A turn is stored as "running" while it runs and again with how it ended.
// When that last store never landed (the disk was full, the process was
// killed), the row would read "running" for good; the thread's next store
// closes it as failed. A turn that is in fact still running puts its own
// status back with its next store. `only`, when given, is the one turn
// that can still be open (see UnfinishedWatch); the rest are not looked at.
// The (id, metadata) rows of `rows` (id, metadata, owner) whose metadata
// still says "running" and that `wanted` takes, appended to `out`.
platform::Result<void> running_turn_rows(
    platform::sqlite::Statement& rows, std::vector<std::pair<std::string, Json>>& out,
    const std::function<bool(const std::string&, const std::optional<std::string>&)>& wanted) {
  auto walked = rows.for_each_row([&](const platform::sqlite::Statement& row) -> platform::sqlite::DbResult<void> {
    auto id = row.column_text(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto text = row.column_optional_text(1);
    if (!text) return std::unexpected(std::move(text.error()));
    std::optional<Json> metadata = json_column(*text);
    if (!metadata || !metadata->is_object()) return {};
    if (trimmed_text_field(*metadata, "status") != TURN_RUNNING_STATUS) return {};
    auto owner = row.column_optional_text(2);
    if (!owner) return std::unexpected(std::move(owner.error()));
    if (!wanted(*id, *owner)) return {};
    out.emplace_back(std::move(*id), std::move(*metadata));
    return {};
  });
  if (!walked) return platform::fail(error_string(walked.error()));
  return {};
}

platform::Result<void> close_unfinished_turns(StatementCache& statements, const std::string& thread_id,
                                              const std::string& turn_id, const std::string& now,
                                              const std::optional<std::string>& only = std::nullopt) {
  std::vector<std::pair<std::string, Json>> unfinished;
  {
    auto rows = only ? statements.query(UNFINISHED_TURN_SQL, thread_id, turn_id, *only)
                     : statements.query(UNFINISHED_TURNS_SQL, thread_id, turn_id);
    if (!rows) return platform::fail(error_string(rows.error()));
    // A turn another instance of the program is running on this home is
    // that instance's to close; this process's own and those whose owner is
    // gone are closed here.
    VV_TRY(running_turn_rows(**rows, unfinished, [](const std::string&, const std::optional<std::string>& owner) {
      return owner == this_process_owner() || owner_is_gone(owner);
    }));
  }
  for (auto& [id, metadata] : unfinished) {
    metadata["status"] = std::string(TURN_FAILED_STATUS);
    metadata["error"] = std::string(UNSAVED_TURN_ERROR_TEXT);
    VV_TRY(db(statements.execute(CLOSE_UNFINISHED_TURN_SQL, id, json_string(metadata), now)));
  }
  return {};
}

// What a session last stored for a turn: the events its rows were written
// from and its model-call traces.
struct KnownTurn {
  std::optional<std::vector<Json>> events;
  // While `events` is known: how many of its first i events are tool calls,
  // for i up to its size, so the turn row's count costs the new events.
  std::vector<std::int64_t> tool_calls_before;
  std::optional<KnownTraces> traces;
};

bool is_tool_call(const Json& event) {
  const Json* type = platform::find_member(event, "type");
  return type != nullptr && type->is_string() && type->get_ref<const std::string&>() == "tool_call";
}

// count_raw_tool_calls of `raw_events`, walking only the events after the
// vouched ones that `known` has counted; `known` is brought up to them.
std::int64_t count_tool_calls(KnownTurn& known, const Json* raw_events, std::size_t unchanged) {
  std::size_t counted = 0;
  if (known.events && !known.tool_calls_before.empty()) {
    counted = std::min(unchanged, known.tool_calls_before.size() - 1);
  }
  if (raw_events == nullptr || !raw_events->is_array()) {
    known.tool_calls_before.assign(1, 0);
    return 0;
  }
  counted = std::min(counted, raw_events->size());
  known.tool_calls_before.resize(counted + 1);
  for (auto it = raw_events->begin() + static_cast<std::ptrdiff_t>(counted); it != raw_events->end(); ++it) {
    known.tool_calls_before.push_back(known.tool_calls_before.back() + (is_tool_call(*it) ? 1 : 0));
  }
  return known.tool_calls_before.back();
}

// Every write to a turn row, by any connection, moves the file's turn
// revision clock (turn_revisions.hpp). After a store closed the thread's
// other unfinished turns, only the turn it stored can be open; while the
// clock reads what it read after that store, no connection has written a
// turn row since, so the next turn's store looks at that one turn instead
// of at every turn of a long chat. Deleted turns do not move the clock, and
// need not: a deletion leaves no turn open.
struct UnfinishedWatch {
  std::string thread_id;
  std::int64_t clock = 0;
  std::string last_turn;
};

// The clock's value; none for a file without the clock.
std::optional<std::int64_t> revision_clock(StatementCache& statements) {
  auto statement = statements.query("SELECT value FROM turn_revision_clock WHERE id = 1");
  if (!statement) return std::nullopt;
  auto row = (*statement)->step();
  if (!row || !*row) return std::nullopt;
  auto value = (*statement)->column_int64(0);
  (*statement)->reset();
  if (!value) return std::nullopt;
  return *value;
}

// A connection kept open between stores of one file, with its statements
// and what it last stored for each turn. A live turn is stored after
// every event; opening the file, compiling the statements and reading the
// stored turn back on every store made each store cost the whole turn.
struct Session {
  explicit Session(Connection opened, struct stat identity)
      : connection(std::move(opened)), statements(connection), device(identity.st_dev), inode(identity.st_ino) {}

  std::mutex mutex;
  Connection connection;
  platform::sqlite::StatementCache statements;
  dev_t device;
  ino_t inode;
  std::optional<std::int64_t> data_version;
  // What the live turn's stored rows were written from, by turn id.
  std::unordered_map<std::string, KnownTurn> turns;
  // The thread and title last put through the title rule: the same title
  // again changes nothing until another connection writes.
  std::optional<std::pair<std::string, std::string>> titled;
  std::optional<UnfinishedWatch> unfinished;
  // The message chain the live chat's calls last stored: the next call
  // repeats it.
  RequestChainMemo request_chains;
};

// Files whose sessions are kept, most recently used first; a few, as a
// process stores live turns into the workspaces it has open.
class Sessions {
 public:
  static constexpr std::size_t KEPT = 8;

  platform::Result<std::shared_ptr<Session>> acquire(const std::filesystem::path& database) {
    const std::string key = database.string();
    {
      std::lock_guard lock(mutex_);
      for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->first != key) continue;
        struct stat now {};
        // A file moved aside or replaced since is a different store.
        if (::stat(key.c_str(), &now) == 0 && now.st_dev == it->second->device && now.st_ino == it->second->inode) {
          kept_.splice(kept_.begin(), kept_, it);
          return it->second;
        }
        kept_.erase(it);
        break;
      }
    }
    auto connection = open(database);
    if (!connection) return platform::fail(connection.error());
    struct stat identity {};
    if (::stat(key.c_str(), &identity) != 0) return platform::fail(std::string("cannot examine ") + key);
    auto session = std::make_shared<Session>(std::move(*connection), identity);
    std::lock_guard lock(mutex_);
    kept_.emplace_front(key, session);
    if (kept_.size() > KEPT) kept_.pop_back();
    return session;
  }

 private:
  std::mutex mutex_;
  std::list<std::pair<std::string, std::shared_ptr<Session>>> kept_;
};

// Never destroyed, like the opener's registry: a turn thread may still be
// storing when the program exits.
Sessions& sessions() {
  static Sessions* const kept = new Sessions();
  return *kept;
}

platform::Result<std::int64_t> data_version(StatementCache& statements) {
  auto statement = statements.get("PRAGMA data_version");
  if (!statement) return platform::fail(error_string(statement.error()));
  auto row = (*statement)->step();
  if (!row) return platform::fail(error_string(row.error()));
  if (!*row) return platform::fail(std::string("PRAGMA data_version returned no row"));
  auto version = (*statement)->column_int64(0);
  (*statement)->reset();
  if (!version) return platform::fail(error_string(version.error()));
  return *version;
}

// How a store goes beyond upsert_turn's: a claim's store leaves the
// thread's title and its other turns to the turn's next store, and says
// whether it made the thread.
struct StoreOptions {
  bool close_others = true;
  bool apply_title = true;
  bool* thread_created = nullptr;
};

platform::Result<void> store_turn(Session& session, const std::string& thread_id, const std::string& turn_id,
                                  const Json& turn, const platform::time::Clock& clock,
                                  UnchangedTurnPrefix unchanged, StoreOptions options = {}) {
  StatementCache& statements = session.statements;
  const std::string title = title_from_user_content(user_content_from_message(platform::find_member(turn, "userMessage")));
  const std::string now = brain_time_text(clock);
  if (auto created = db(statements.execute(
          "INSERT OR IGNORE INTO threads (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)", thread_id,
          title.empty() ? std::string(DEFAULT_THREAD_TITLE) : title, now, now));
      !created) {
    return created;
  }
  if (options.thread_created != nullptr) *options.thread_created = session.connection.changes() > 0;
  // The write lock is held from here on, so nothing another connection
  // commits can slip in between this look and the writes below. Any commit
  // by another connection since the last store makes what this session
  // remembers of the stored turns stale.
  auto version = data_version(statements);
  if (!version) return platform::fail(version.error());
  const bool written_elsewhere = session.data_version != *version;
  if (written_elsewhere) {
    // The events are read back whole; the traces, each holding a whole
    // request body, are checked against what is stored and kept where the
    // file still holds them as written.
    for (auto& [id, known] : session.turns) {
      known.events.reset();
      if (known.traces) known.traces->verified = false;
    }
    session.titled.reset();
  }
  session.data_version = *version;

  if (options.apply_title && !title.empty() && session.titled != std::pair(thread_id, title)) {
    if (auto titled = apply_title_if_unlocked(statements, thread_id, title, std::nullopt); !titled) {
      return platform::fail(titled.error());
    }
    session.titled.emplace(thread_id, title);
  }
  // Read before this store's own writes move it.
  const std::optional<std::int64_t> clock_before = revision_clock(statements);
  const bool watched = session.unfinished && clock_before && session.unfinished->thread_id == thread_id &&
                       session.unfinished->clock == *clock_before;
  auto index = turn_index_for(statements, thread_id, turn_id);
  if (!index) return platform::fail(index.error());
  // Only the turn being stored is remembered: it is the live one. The
  // thread's other turns are looked at when a turn is stored for the first
  // time by this session (a new turn, a store after a failed one, a new
  // process) or after another connection wrote, not on every store of the
  // live turn.
  const bool new_turn = !session.turns.contains(turn_id);
  if (new_turn) session.turns.clear();
  auto& known = session.turns[turn_id];
  const std::int64_t tool_calls = count_tool_calls(known, platform::find_member(turn, "rawEvents"), unchanged.events);
  // Updated in place: replacing the row would drop every event under it
  // through the cascade, and a live turn stored after each event would then
  // be written whole every time.
  VV_TRY(write_turn_row_in_place(statements, thread_id, turn_id, *index, turn, tool_calls));
  if (const auto& owner = this_process_owner()) {
    const StoredOwner stored = stored_owner_form(*owner);
    VV_TRY(db(statements.execute(OWN_TURN_SQL, turn_id, stored.fields, stored.whole)));
  }
  if (options.close_others && (new_turn || written_elsewhere)) {
    if (!watched) {
      VV_TRY(close_unfinished_turns(statements, thread_id, turn_id, now));
    } else if (session.unfinished->last_turn != turn_id) {
      VV_TRY(close_unfinished_turns(statements, thread_id, turn_id, now, session.unfinished->last_turn));
    }
  }
  if (auto events = sync_raw_event_rows(session.statements, thread_id, turn_id,
                                        platform::find_member(turn, "rawEvents"), known.events, unchanged.events);
      !events) {
    return events;
  }
  VV_TRY(sync_model_call_trace_rows(statements, turn_id, platform::find_member(turn, "modelCallTraces"), known.traces,
                                    session.request_chains, unchanged.traces));
  // A turn stored with its end is done. What the session remembers of it,
  // its events and traces as written, is as large as its tool results and
  // requests (an MCP image in each, tens of MB) and would serve only another
  // store of the same turn, which reads its rows back instead.
  const Json* completed = platform::find_member(turn, "completedAt");
  if (completed != nullptr && completed->is_string()) session.turns.erase(turn_id);
  session.unfinished.reset();
  if (const std::optional<std::int64_t> clock_after = revision_clock(statements)) {
    session.unfinished = UnfinishedWatch{thread_id, *clock_after, turn_id};
  }
  return {};
}

// Turns whose store failed (a full disk, most often), each as last asked for,
// kept to be written again by the next store into the same file: the turn
// that was running when the disk filled must not be lost once space returns.
// Never destroyed, like the sessions.
class PendingStores {
 public:
  static constexpr std::size_t KEPT = 8;

  struct Store {
    std::string database;
    std::string thread_id;
    std::string turn_id;
    Json turn;
  };

  void hold(Store store) {
    std::lock_guard lock(mutex_);
    std::erase_if(kept_, [&](const Store& held) {
      return held.database == store.database && held.turn_id == store.turn_id;
    });
    kept_.push_back(std::move(store));
    if (kept_.size() > KEPT) kept_.pop_front();
  }

  // The stores held for `database`, taken out; one of `superseded_turn` is
  // dropped, as the store about to be made is newer.
  std::vector<Store> take(const std::string& database, const std::string& superseded_turn) {
    std::vector<Store> taken;
    std::lock_guard lock(mutex_);
    for (auto it = kept_.begin(); it != kept_.end();) {
      if (it->database != database) {
        ++it;
        continue;
      }
      if (it->turn_id != superseded_turn) taken.push_back(std::move(*it));
      it = kept_.erase(it);
    }
    return taken;
  }

 private:
  std::mutex mutex_;
  std::list<Store> kept_;
};

PendingStores& pending_stores() {
  static PendingStores* const kept = new PendingStores();
  return *kept;
}

platform::Result<void> store_once(const std::filesystem::path& database, const std::string& thread_id,
                                  const std::string& turn_id, const Json& turn, const platform::time::Clock& clock,
                                  UnchangedTurnPrefix unchanged) {
  auto session = sessions().acquire(database);
  if (!session) return platform::fail(session.error());
  std::lock_guard lock((*session)->mutex);
  auto stored = [&]() -> platform::Result<void> {
    // The write lock from the start: a store of another instance of the
    // program is waited for within the busy time-out.
    auto transaction =
        platform::sqlite::Transaction::begin((*session)->connection, platform::sqlite::TransactionMode::Immediate);
    if (!transaction) return platform::fail(error_string(transaction.error()));
    VV_TRY(store_turn(**session, thread_id, turn_id, turn, clock, unchanged));
    return db(transaction->commit());
  }();
  // A store that failed part-way was rolled back, and what the session
  // remembers may no longer be what the file holds.
  if (!stored) {
    (*session)->turns.clear();
    (*session)->titled.reset();
    (*session)->unfinished.reset();
    (*session)->request_chains.links.clear();
  }
  return stored;
}

// Whether a turn of the thread other than `turn_id` runs in another
// instance of the program that still runs.
platform::Result<bool> thread_runs_elsewhere(StatementCache& statements, const std::string& thread_id,
                                             const std::string& turn_id) {
  std::vector<std::pair<std::string, Json>> running;
  auto rows = statements.query(UNFINISHED_TURNS_SQL, thread_id, turn_id);
  if (!rows) return platform::fail(error_string(rows.error()));
  VV_TRY(running_turn_rows(**rows, running, [](const std::string& id, const std::optional<std::string>& owner) {
    return !own_turns().has(id) && owner != this_process_owner() && !owner_is_gone(owner);
  }));
  return !running.empty();
}

platform::Result<TurnClaim> claim_once(const std::filesystem::path& database, const std::string& thread_id,
                                       const std::string& turn_id, const Json& turn,
                                       const platform::time::Clock& clock, bool* thread_created) {
  auto session = sessions().acquire(database);
  if (!session) return platform::fail(session.error());
  std::lock_guard lock((*session)->mutex);
  auto claimed = [&]() -> platform::Result<TurnClaim> {
    auto transaction =
        platform::sqlite::Transaction::begin((*session)->connection, platform::sqlite::TransactionMode::Immediate);
    if (!transaction) return platform::fail(error_string(transaction.error()));
    if (VV_TRY(thread_runs_elsewhere((*session)->statements, thread_id, turn_id))) return TurnClaim::runs_elsewhere;
    VV_TRY(store_turn(**session, thread_id, turn_id, turn, clock, {},
                      StoreOptions{.close_others = false, .apply_title = false, .thread_created = thread_created}));
    VV_TRY(db(transaction->commit()));
    return TurnClaim::claimed;
  }();
  // The turn's next store is its first as far as the thread's other turns
  // go: it closes those left running (after this turn has waited for this
  // process's own to make their last store).
  (*session)->turns.erase(turn_id);
  (*session)->unfinished.reset();
  if (!claimed) {
    (*session)->turns.clear();
    (*session)->titled.reset();
    (*session)->request_chains.links.clear();
  }
  return claimed;
}

}  // namespace

bool stored_by_this_process(std::string_view turn_id) { return own_turns().has(turn_id); }

platform::Result<TurnClaim> claim_thread_for_turn(const std::filesystem::path& database, std::string_view thread_id,
                                                  const Json& turn, const platform::time::Clock& clock,
                                                  bool* thread_created) {
  const std::string trimmed_thread_id(platform::text::trim(thread_id));
  auto turn_id = platform::get_string(turn, "id");
  if (!turn_id) return platform::fail(std::string(UPSERT_TURN_ID_REQUIRED_TEXT));
  if (thread_created != nullptr) *thread_created = false;
  auto claimed = claim_once(database, trimmed_thread_id, *turn_id, turn, clock, thread_created);
  if (claimed && *claimed == TurnClaim::claimed) own_turns().add(*turn_id);
  return claimed;
}

platform::Result<void> refuse_while_turns_run(Connection& connection, const std::vector<std::string>& thread_ids) {
  StatementCache statements(connection);
  for (const std::string& thread_id : thread_ids) {
    std::vector<std::pair<std::string, Json>> running;
    auto rows = statements.query(UNFINISHED_TURNS_SQL, thread_id, std::string());
    if (!rows) return platform::fail(error_string(rows.error()));
    VV_TRY(running_turn_rows(**rows, running, [](const std::string& id, const std::optional<std::string>& owner) {
      return own_turns().has(id) || owner == this_process_owner() || !owner_is_gone(owner);
    }));
    if (!running.empty()) return platform::fail(std::string(CHAT_BUSY_TEXT));
  }
  return {};
}

platform::Result<void> upsert_turn(const std::filesystem::path& database, std::string_view thread_id,
                                   const Json& turn, const platform::time::Clock& clock,
                                   UnchangedTurnPrefix unchanged) {
  const std::string trimmed_thread_id(platform::text::trim(thread_id));
  auto turn_id = platform::get_string(turn, "id");
  if (!turn_id) return platform::fail(std::string(UPSERT_TURN_ID_REQUIRED_TEXT));
  own_turns().add(*turn_id);

  // Held stores go first: a newer turn's store would otherwise close their
  // turns as never saved.
  std::vector<PendingStores::Store> still_failing;
  for (auto& held : pending_stores().take(database.string(), *turn_id)) {
    if (!store_once(database, held.thread_id, held.turn_id, held.turn, clock, {})) {
      still_failing.push_back(std::move(held));
    }
  }
  auto stored = store_once(database, trimmed_thread_id, *turn_id, turn, clock, unchanged);
  if (!stored) {
    for (auto& held : still_failing) pending_stores().hold(std::move(held));
    pending_stores().hold({database.string(), trimmed_thread_id, *turn_id, turn});
    return stored;
  }
  // This store found room; one that failed beside it did for another reason
  // and would only fail again.
  for (const auto& held : still_failing) {
    std::fprintf(stderr, "[desktop] turn %s, which could not be saved before, still could not be saved\n",
                 held.turn_id.c_str());
  }
  return {};
}

namespace {

platform::Result<std::vector<std::pair<std::string, Json>>> turns_left_running(StatementCache& statements) {
  std::vector<std::pair<std::string, Json>> left;
  auto rows = statements.query(LEFT_RUNNING_TURNS_SQL);
  if (!rows) return platform::fail(error_string(rows.error()));
  // Only turns whose owner is gone: one another instance of the program
  // runs on this home now is still storing itself.
  VV_TRY(running_turn_rows(**rows, left, [](const std::string& id, const std::optional<std::string>& owner) {
    return !own_turns().has(id) && owner_is_gone(owner);
  }));
  return left;
}

platform::Result<void> close_left_turns(Connection& connection, StatementCache& statements,
                                        const platform::time::Clock& clock) {
  // Most files have none: a look first, so an open that finds nothing to
  // close takes no write lock (and a read-only file opens as before).
  if (VV_TRY(turns_left_running(statements)).empty()) return {};
  auto transaction = platform::sqlite::Transaction::begin(connection, platform::sqlite::TransactionMode::Immediate);
  if (!transaction) return platform::fail(error_string(transaction.error()));
  auto left = VV_TRY(turns_left_running(statements));
  const std::string now = brain_time_text(clock);
  for (auto& [id, metadata] : left) {
    metadata["status"] = std::string(TURN_FAILED_STATUS);
    metadata["error"] = std::string(PROGRAM_STOPPED_TURN_TEXT);
    VV_TRY(db(statements.execute(CLOSE_UNFINISHED_TURN_SQL, id, json_string(metadata), now)));
  }
  return db(transaction->commit());
}

}  // namespace

platform::Result<void> close_turns_left_on(Connection& connection, const platform::time::Clock& clock) {
  StatementCache statements(connection);
  return close_left_turns(connection, statements, clock);
}

platform::Result<void> close_turns_left_running(const std::filesystem::path& database, std::string_view thread_id,
                                                const platform::time::Clock& clock) {
  std::error_code missing;
  if (!std::filesystem::is_regular_file(database, missing)) return {};
  const std::string trimmed_thread_id(platform::text::trim(thread_id));
  if (trimmed_thread_id.empty()) return {};
  auto session = sessions().acquire(database);
  if (!session) return platform::fail(session.error());
  std::lock_guard lock((*session)->mutex);
  auto transaction =
      platform::sqlite::Transaction::begin((*session)->connection, platform::sqlite::TransactionMode::Immediate);
  if (!transaction) return platform::fail(error_string(transaction.error()));
  // No turn has an empty id, so every unfinished turn of the thread is closed.
  VV_TRY(close_unfinished_turns((*session)->statements, trimmed_thread_id, std::string(), brain_time_text(clock)));
  return db(transaction->commit());
}

platform::Result<void> write_on_store_connection(
    const std::filesystem::path& database,
    const std::function<platform::Result<void>(platform::sqlite::Connection&)>& write) {
  auto session = sessions().acquire(database);
  if (!session) return platform::fail(session.error());
  std::lock_guard lock((*session)->mutex);
  Connection& connection = (*session)->connection;
  auto transaction = platform::sqlite::Transaction::begin(connection, platform::sqlite::TransactionMode::Immediate);
  if (!transaction) return platform::fail(error_string(transaction.error()));
  VV_TRY(write(connection));
  return db(transaction->commit());
}

}  // namespace workspace_brain
