/*
 * Deletes, archives and unarchives chat threads in whole units, where a unit is the set of threads
 * whose metadata carries the same job id. The three operations follow one path inside a single
 * write transaction: stamp the job id on the threads named by the caller, expand the given ids to
 * their full units, refuse if a job is live, then write. Stamping has to come before expansion,
 * because expansion finds partner threads only through the stored job id. The refusals run on the
 * expanded list, so a partner the caller never named can stop the operation too. Each operation
 * returns the ids it covered.
 */
#include "workspace_brain/tavrin_units.hpp"
#include "workspace_brain/turn_upsert.hpp"

#include <algorithm>

#include "platform/text/text.hpp"
#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/brain_time.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/row_writers.hpp"
#include "workspace_brain/tavrin_job_id.hpp"
#include "workspace_brain/thread_meta.hpp"

namespace workspace_brain {
namespace {

using platform::sqlite::Connection;
using platform::sqlite::Statement;
using platform::sqlite::Transaction;
using platform::sqlite::TransactionMode;

// The refusal a person sees when the chat they archive or unarchive is gone.
// It does not repeat the id: the caller sent it, and it may be anything.
constexpr const char* CHAT_NOT_FOUND = "That chat was not found.";

// The query selects a constant, so only the presence of a row matters: step yields true for a row
// and false for none. A database error stays a failure and is not reported as a missing thread.
platform::Result<bool> has_thread(Connection& connection, std::string_view thread_id) {
  auto statement = connection.query("SELECT 1 FROM threads WHERE id = ?1", thread_id);
  if (!statement) return platform::fail(error_string(statement.error()));
  auto row = statement->step();
  if (!row) return platform::fail(error_string(row.error()));
  return *row;
}

// Keeps the first occurrence and its position, so the list doubles as an ordered set. The search
// is linear, which suits the short id lists built here.
void append_once(std::vector<std::string>& list, std::string id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(std::move(id));
}

// An id without a row matches nothing and still succeeds, so a caller that must report a missing
// chat has to check for it beforehand.
platform::Result<void> set_status(Connection& connection, const std::string& id, std::string_view status,
                                  std::string_view updated_at) {
  return db(connection.execute("UPDATE threads SET status = ?1, updated_at = ?2 WHERE id = ?3", status, updated_at,
                               id));
}

// Runs `work` in one IMMEDIATE transaction on a fresh connection.
template <class Work>
auto in_write_transaction(const std::filesystem::path& database, Work&& work) -> decltype(work(std::declval<Connection&>())) {
  auto connection = open(database);
  if (!connection) return platform::fail(connection.error());
  // Taking the write lock before the first read means the checks and the writes that depend on
  // them see the same data; no other writer can change a thread in between.
  auto transaction = Transaction::begin(*connection, TransactionMode::Immediate);
  if (!transaction) return platform::fail(error_string(transaction.error()));
  auto result = work(*connection);
  // Returning before the commit is what undoes a refused operation, including job stamps already
  // written. The transaction is declared after the connection, so it is destroyed first, while the
  // connection is still open.
  if (!result) return result;
  if (auto committed = transaction->commit(); !committed) return platform::fail(error_string(committed.error()));
  return result;
}

}  // namespace

// The reader is built on the first call and shared afterwards, so the returned reference stays
// valid for the life of the program. The quoted names are the JSON keys; only the thread ids are
// required.
const platform::json_record::RecordReader<DeleteThreadsArgs>& DeleteThreadsArgs::json_reader() {
  static const auto reader = platform::json_record::RecordReader<DeleteThreadsArgs>("DeleteThreadsArgs")
                                 .required("threadIds", &DeleteThreadsArgs::thread_ids)
                                 .optional("tabThreadMap", &DeleteThreadsArgs::tab_thread_map)
                                 .optional("tavrinJobId", &DeleteThreadsArgs::tavrin_job_id)
                                 .optional("threadIdB", &DeleteThreadsArgs::thread_id_b);
  return reader;
}

const platform::json_record::RecordReader<TavrinUnitBind>& TavrinUnitBind::json_reader() {
  static const auto reader = platform::json_record::RecordReader<TavrinUnitBind>("TavrinUnitBind")
                                 .required("jobId", &TavrinUnitBind::job_id)
                                 .required("threadId", &TavrinUnitBind::thread_id)
                                 .optional("threadIdB", &TavrinUnitBind::thread_id_b);
  return reader;
}

const platform::json_record::RecordReader<ArchiveTavrinUnitsArgs>& ArchiveTavrinUnitsArgs::json_reader() {
  static const auto reader = platform::json_record::RecordReader<ArchiveTavrinUnitsArgs>("ArchiveTavrinUnitsArgs")
                                 .required("units", &ArchiveTavrinUnitsArgs::units)
                                 .required("updatedAt", &ArchiveTavrinUnitsArgs::updated_at);
  return reader;
}

namespace {

// The given ids (trimmed, once each, in order), then the other threads of
// their units.
platform::Result<std::vector<std::string>> expand_tavrin_unit_ids(Connection& connection,
                                                                  const std::vector<std::string>& thread_ids) {
  // For example, given "t1", " t1 " and "t2", where t1 and an unnamed t3 share a job, the first
  // pass yields t1, t2 and the second adds t3, so the result is t1, t2, t3.
  std::vector<std::string> result;
  std::set<std::string> jobs;
  for (const auto& given : thread_ids) {
    const std::string id(platform::text::trim(given));
    // Blank ids are dropped here, so an input of blanks alone gives an empty list, not an error.
    if (id.empty()) continue;
    append_once(result, id);
    auto job = read_thread_tavrin_job_id(connection, id);
    if (!job) return platform::fail(job.error());
    // A set, so two given threads of the same job cause one scan of the table instead of two.
    if (*job) jobs.insert(**job);
  }
  for (const auto& job : jobs) {
    // The job id lives inside the metadata JSON and not in a column of its own, so each job needs
    // a pass over all threads with the comparison done in code.
    auto statement = connection.prepare("SELECT id, metadata_json FROM threads");
    if (!statement) return platform::fail(error_string(statement.error()));
    std::vector<std::string> members;
    auto walked = statement->for_each_row([&](const Statement& row) -> platform::sqlite::DbResult<void> {
      auto id = row.column_text(0);
      if (!id) return std::unexpected(id.error());
      auto metadata = row.column_optional_text(1);
      if (!metadata) return std::unexpected(metadata.error());
      // Members are collected first and appended after the walk. Threads already in the result are
      // met again here, and append_once drops them.
      if (tavrin_job_id_from_metadata_raw(*metadata) == job) members.push_back(std::move(*id));
      return {};
    });
    if (!walked) return platform::fail(error_string(walked.error()));
    for (auto& id : members) append_once(result, std::move(id));
  }
  return result;
}

// "Pause the run before {verb} it." when a thread belongs to a live job.
platform::Result<void> refuse_live_jobs(Connection& connection, const std::vector<std::string>& thread_ids,
                                        const LiveJobIds& live, std::string_view verb) {
  // With no live jobs nothing can be refused, so the per-thread metadata reads are skipped.
  if (live.empty()) return {};
  for (const auto& id : thread_ids) {
    auto job = read_thread_tavrin_job_id(connection, id);
    if (!job) return platform::fail(job.error());
    if (*job && live.contains(**job)) return platform::fail("Pause the run before " + std::string(verb) + " it.");
  }
  return {};
}

}  // namespace

platform::Result<std::vector<std::string>> delete_thread_unit(const std::filesystem::path& database,
                                                              const DeleteThreadsArgs& args, const LiveJobIds& live,
                                                              const ThreadMutationJournal& journal) {
  return in_write_transaction(database, [&](Connection& connection) -> platform::Result<std::vector<std::string>> {
    // Stamping is optional for a delete. With a job id given, the first non-blank thread id takes
    // slot "a" and thread_id_b takes slot "b".
    if (!platform::text::is_blank(args.tavrin_job_id)) {
      std::string thread_a;
      for (const auto& id : args.thread_ids) {
        if (!platform::text::is_blank(id)) {
          thread_a = std::string(platform::text::trim(id));
          break;
        }
      }
      // This is how thread_id_b gets deleted without being listed in thread_ids: once stamped, it
      // shares the job id and the expansion below picks it up.
      auto stamped = stamp_tavrin_job_on_conn(connection, args.tavrin_job_id, thread_a, args.thread_id_b);
      if (!stamped) return platform::fail(stamped.error());
    }
    auto ids = expand_tavrin_unit_ids(connection, args.thread_ids);
    if (!ids) return ids;
    // Both refusals come before the first DELETE and cover the expanded ids, so one busy member
    // keeps the whole unit.
    if (auto refused = refuse_live_jobs(connection, *ids, live, "deleting"); !refused) {
      return platform::fail(refused.error());
    }
    VV_TRY(refuse_while_turns_run(connection, *ids));
    if (!ids->empty()) {
      // Journal rows and threads go in the same transaction, so a failure on a later thread also
      // brings back the journal rows dropped here. The journal is not called with an empty list.
      VV_TRY(journal.delete_mutations_for_threads(connection, *ids));
      for (const auto& id : *ids) {
        if (auto done = db(connection.execute("DELETE FROM threads WHERE id = ?1", id)); !done) {
          return platform::fail(done.error());
        }
      }
    }
    // Outside the check for empty ids on purpose of order: a supplied map is still written when no
    // thread was deleted, and it commits together with the deletions.
    if (args.tab_thread_map && !args.tab_thread_map->is_null()) {
      if (auto done = write_tab_thread_map(connection, *args.tab_thread_map); !done) {
        return platform::fail(done.error());
      }
    }
    return ids;
  });
}

platform::Result<std::vector<std::string>> mutate_thread_unit(const std::filesystem::path& database,
                                                              std::string_view thread_id,
                                                              std::string_view thread_id_b,
                                                              std::string_view tavrin_job_id, bool unarchive,
                                                              std::string_view updated_at, const LiveJobIds& live,
                                                              const platform::time::Clock& clock) {
  const std::string_view status = unarchive ? "active" : "archived";
  const std::string_view verb = unarchive ? "unarchiving" : "archiving";
  // Worked out once before the transaction, so all threads of the unit get the same time.
  const std::string stored_time = brain_time_from_caller(updated_at, clock);
  return in_write_transaction(database, [&](Connection& connection) -> platform::Result<std::vector<std::string>> {
    // Archiving a chat that is not there would report success for nothing.
    if (!VV_TRY(has_thread(connection, platform::text::trim(thread_id)))) return platform::fail(CHAT_NOT_FOUND);
    // A blank job id makes this a no-op, and the unit is then whatever earlier stamps say.
    // Stamping also sets updated_at, so set_status has to run later for the caller's time to
    // remain on the row.
    auto stamped = stamp_tavrin_job_on_conn(connection, tavrin_job_id, thread_id, std::string(thread_id_b));
    if (!stamped) return platform::fail(stamped.error());
    auto ids = expand_tavrin_unit_ids(connection, {std::string(platform::text::trim(thread_id))});
    if (!ids) return ids;
    VV_TRY(refuse_live_jobs(connection, *ids, live, verb));
    // Only archiving checks for running turns; the live-job check above applies in both
    // directions.
    if (!unarchive) VV_TRY(refuse_while_turns_run(connection, *ids));
    for (const auto& id : *ids) {
      VV_TRY(set_status(connection, id, status, stored_time));
    }
    return ids;
  });
}

platform::Result<std::vector<std::string>> archive_tavrin_units(const std::filesystem::path& database,
                                                                const std::vector<TavrinUnitBind>& units,
                                                                std::string_view updated_at, const LiveJobIds& live,
                                                                const platform::time::Clock& clock) {
  const std::string stored_time = brain_time_from_caller(updated_at, clock);
  // The whole batch shares one transaction, so a refusal in the last unit also takes back the
  // units archived before it.
  return in_write_transaction(database, [&](Connection& connection) -> platform::Result<std::vector<std::string>> {
    std::vector<std::string> archived;
    for (const auto& unit : units) {
      auto stamped = stamp_tavrin_job_on_conn(connection, unit.job_id, unit.thread_id, unit.thread_id_b);
      if (!stamped) return platform::fail(stamped.error());
      auto ids = expand_tavrin_unit_ids(connection, {std::string(platform::text::trim(unit.thread_id))});
      if (!ids) return ids;
      if (auto refused = refuse_live_jobs(connection, *ids, live, "archiving"); !refused) {
        return platform::fail(refused.error());
      }
      VV_TRY(refuse_while_turns_run(connection, *ids));
      for (const auto& id : *ids) {
        // Units may overlap. If two binds name the same pair t1 and t2, the first archives both
        // and the second skips both, so each id is returned once.
        if (std::find(archived.begin(), archived.end(), id) != archived.end()) continue;
        VV_TRY(set_status(connection, id, "archived", stored_time));
        archived.push_back(id);
      }
    }
    return archived;
  });
}

}  // namespace workspace_brain
