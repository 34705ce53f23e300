/*
 * Stores a thread document, the tab map, the project record or the desk chat's id in the workspace
 * database. The thread and map writes go through in_transaction, which opens a connection, takes
 * the write lock, runs the caller's row writes and commits last. persist_desk_thread_id builds a
 * one-entry map and hands it to save_thread_map, while the project record saved alone is a single
 * write_meta call without that wrapper.
 */
#include "workspace_brain/thread_save.hpp"

#include <string>

#include "platform/text/text.hpp"
#include "workspace_brain/brain_error.hpp"
#include "workspace_brain/opener.hpp"
#include "workspace_brain/row_writers.hpp"
#include "workspace_brain/schema.hpp"
#include "workspace_brain/schema_checks.hpp"

namespace workspace_brain {
namespace {

using platform::sqlite::Connection;
using platform::sqlite::Transaction;
using platform::sqlite::TransactionMode;

// Runs `work` inside one transaction on a fresh connection; nothing of it
// stays unless everything succeeded. The write lock is taken at the start, so
// a writer in another instance of the program makes this one wait its turn.
template <class Work>
platform::Result<void> in_transaction(const std::filesystem::path& database, Work&& work) {
  auto connection = open(database);
  if (!connection) return platform::fail(connection.error());
  // Declared after the connection it works on, so it is destroyed first on every return path.
  auto transaction = Transaction::begin(*connection, TransactionMode::Immediate);
  if (!transaction) return platform::fail(error_string(transaction.error()));
  // A failed write returns here, ahead of the commit, and its error reaches the caller as it is.
  VV_TRY(work(*connection));
  return db(transaction->commit());
}

}  // namespace

const platform::json_record::RecordReader<UpsertThreadArgs>& UpsertThreadArgs::json_reader() {
  static const auto reader = platform::json_record::RecordReader<UpsertThreadArgs>("UpsertThreadArgs")
                                 .required("thread", &UpsertThreadArgs::thread)
                                 .optional("tabThreadMap", &UpsertThreadArgs::tab_thread_map)
                                 .optional("project", &UpsertThreadArgs::project);
  return reader;
}

platform::Result<void> upsert_thread(const std::filesystem::path& database, const UpsertThreadArgs& args) {
  // Tested before the database is opened, so a document without a string id costs no lock and no
  // write.
  if (!platform::get_string(args.thread, "id")) return platform::fail(std::string(THREAD_ID_REQUIRED_TEXT));
  return in_transaction(database, [&](Connection& connection) -> platform::Result<void> {
    VV_TRY(write_thread_rows(connection, args.thread));
    // Absent and JSON null both skip the write, so null cannot be used to clear the map; an empty
    // object is not null and does reach the writer.
    if (args.tab_thread_map && !args.tab_thread_map->is_null()) {
      VV_TRY(write_tab_thread_map(connection, *args.tab_thread_map));
    }
    if (args.project && !args.project->is_null()) {
      VV_TRY(write_meta(connection, WORKSPACE_META_KEY, *args.project));
    }
    return {};
  });
}

platform::Result<void> save_thread_map(const std::filesystem::path& database, const platform::Json& map) {
  return in_transaction(database, [&](Connection& connection) { return write_tab_thread_map(connection, map); });
}

platform::Result<void> save_workspace_meta(const std::filesystem::path& database, const platform::Json& project) {
  auto connection = open(database);
  if (!connection) return platform::fail(connection.error());
  return write_meta(*connection, WORKSPACE_META_KEY, project);
}

platform::Result<void> persist_desk_thread_id(const std::filesystem::path& database, std::string_view thread_id) {
  const std::string_view trimmed = platform::text::trim(thread_id);
  // An id of blanks only counts as success and returns before the map is replaced, so the stored
  // desk chat stays.
  if (trimmed.empty()) return {};
  platform::Json map = platform::Json::object();
  map[std::string(DESK_SCOPE)] = std::string(trimmed);
  return save_thread_map(database, map);
}

}  // namespace workspace_brain
